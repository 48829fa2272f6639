#pragma once
// The media-sync switch and protocol port of the settings, also the body of
// an administration client's start/stop request (which carries the switch
// only).

// A plain value; unsynchronised.
struct CDataServiceOptions {
    // 1: media sync on; 0: off. One byte, as the settings store keeps it.
    signed char enable = 0;
    unsigned int port = 0;
};
