#pragma once
// What a stream probe opens for a display name: the URI without its user part, the credentials
// apart (they go to the source element's properties, never into a URI that GStreamer may print),
// the RTSP transport, and the name as texts show it, password masked.
//
// Pure functions, any thread.

#include <string>

struct CStreamProbeTarget {
    enum class Kind { Rtsp, Http, File };
    Kind kind = Kind::File;
    std::string uri;      // rtsp://host:port/path?query, http(s)://..., file:///abs/path
    std::string user;     // percent-decoded
    std::string password; // percent-decoded
    bool udp = false;     // RTSP over UDP (?transport=udp); TCP interleaved otherwise
    std::string filePath; // File: the absolute path
    std::string shown;    // the display name with its password masked

    // Parses with the network camera's own parser (CNetworkSourceName); throws as it does,
    // CDirectXEx (MK_E_SYNTAX) "Unable to parse device name of capture device.".
    static CStreamProbeTarget Parse(const std::string& displayName);
};

// The display name with the password of its user part written as "****" ("rtsp://ann:****@cam/"),
// anything else unchanged (MaskPasswords).
std::string MaskDisplayNamePassword(const std::string& displayName);
