// A phone for the desktop test: pairs with the running server over a sync
// connection, uploads one photo and goes away, which is what makes the
// shell show its upload notification.
//
//     desktop_device PORT PIN [NAME MAC]
//
// NAME and MAC default to "Desktop Phone" and 02:00:00:00:0D:01. Exits 0
// when the upload was accepted, 1 otherwise (the step on stderr).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/EndToEndSupport.h"
#include "foundation/TextHelpers.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: desktop_device PORT PIN [NAME MAC]\n");
        return 2;
    }
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string pin = argv[2];
    const std::wstring name = argc == 5 ? utf8_to_utf16(argv[3]) : L"Desktop Phone";
    const std::string mac = argc == 5 ? argv[4] : "02:00:00:00:0D:01";
    end_to_end::CDeviceTestClient phone;
    const int paired = end_to_end::Pair(phone, port, name, mac, pin);
    if (paired != 0) {
        std::fprintf(stderr, "pairing answered %d\n", paired);
        return 1;
    }
    const std::string photo = end_to_end::Pattern(4096, 7);
    if (end_to_end::ReportedOffset(phone, "IMG_0001.JPG", kPhotoFile) != 0) {
        std::fprintf(stderr, "the file list was not answered with offset 0\n");
        return 1;
    }
    const int uploaded = end_to_end::Upload(phone, "IMG_0001.JPG", kPhotoFile, photo,
                                            end_to_end::Digest(photo));
    if (uploaded != 0) {
        std::fprintf(stderr, "upload answered %d\n", uploaded);
        return 1;
    }
    phone.Close();
    return 0;
}
