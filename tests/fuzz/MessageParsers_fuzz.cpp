// Every message body reader of the catalogue on arbitrary bytes: the first
// input byte picks the record, the rest is the body as it would come out of
// the receive buffer. Besides the sanitizers, two promises are checked:
// device names are cut to their limit, and every record the server can also
// write reads back to the same bytes (parse, write, parse, write gives the
// first writing again), so nothing a device sends can make the server echo
// a body it would not itself accept.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "protocol/CRequestParserServer.h"
#include "protocol/CXMLCreator.h"
#include "protocol/CXMLParser.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "message parsers: %s\n", what);
        std::abort();
    }
}

// The body the creator writes for `record` alone.
template <typename Record>
std::vector<char> Write(const Record& record) {
    CXMLCreator creator("FUZZ");
    try {
        creator.CreateNodeData(record);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "message parsers: a parsed record cannot be written: %s\n",
                     error.what());
        std::abort();
    }
    std::vector<char> out;
    creator.PTreeToVector(out);
    return out;
}

// Reads `body`; when it was usable, writes the record, reads that back into
// a fresh record (lists are appended to, so never the first one) and writes
// again: both writings must match.
template <typename Record>
void RoundTrip(const std::vector<char>& body) {
    Record first;
    CXMLParser parser(body, first);
    if (parser.HasError()) {
        return;
    }
    const std::vector<char> written = Write(first);
    Record second;
    CXMLParser again(written, second);
    Check(!again.HasError(), "the server's own writing of a record does not parse");
    Check(Write(second) == written, "a record does not read back as it was written");
}

template <typename... Records>
void ParseOnly(const std::vector<char>& body, Records&... records) {
    CRequestParserServer parser(body, records...);
    (void)parser.HasError();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    const std::vector<char> body(reinterpret_cast<const char*>(data) + 1,
                                 reinterpret_cast<const char*>(data) + size);
    switch (selector % 19) {
        case 0: {
            CSyncDate date;
            ParseOnly(body, date);
            break;
        }
        case 1: {
            CSyncDevice device(L"caller", "caller-mac");
            AuthRequestInfo auth;
            CRequestParserServer parser(body, device, auth);
            Check(device.name.size() <= kMaxDeviceNameLength, "device name not cut to its limit");
            break;
        }
        case 2: {
            CMediaFileList files;
            ParseOnly(body, files);
            break;
        }
        case 3: {
            CTransferMediaFileInfo transfer;
            ParseOnly(body, transfer);
            break;
        }
        case 4: {
            CRequestMediaFileList request;
            ParseOnly(body, request);
            break;
        }
        case 5: {
            CMediaFileExt file;
            int scale = 0;
            ParseOnly(body, file, scale);
            break;
        }
        case 6: {
            CBalancedFileInfo file;
            ParseOnly(body, file);
            break;
        }
        case 7: {
            CPendingIntentResponse response;
            StandardResponse code;
            ParseOnly(body, response, code);
            break;
        }
        case 8: {
            CRequestSaves save;
            ParseOnly(body, save);
            break;
        }
        case 9:
            RoundTrip<HandShakeRequest>(body);
            break;
        case 10:
            RoundTrip<HandShakeResponse>(body);
            break;
        case 11:
            RoundTrip<StandardResponse>(body);
            break;
        case 12:
            RoundTrip<CDataServerPreferences>(body);
            break;
        case 13:
            RoundTrip<CDataServiceOptions>(body);
            break;
        case 14:
            RoundTrip<CStateInfo>(body);
            break;
        case 15:
            RoundTrip<CNewFromDeviceInfo>(body);
            break;
        case 16:
            RoundTrip<CStringMsgInfo>(body);
            break;
        case 17:
            RoundTrip<CPendingFailedFinish>(body);
            break;
        case 18: {
            std::vector<CDeviceShortInfo> devices;
            CXMLParser parser(body, devices);
            (void)parser.HasError();
            break;
        }
    }
    return 0;
}
