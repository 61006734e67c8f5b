// Display names of network cameras and video files: what their sources get, what is refused, and
// that no password survives masking.

#include "network/NetworkSourceName.h"
#include "recording/CaptureSourceName.h"

#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

namespace {

using Scheme = CNetworkSourceName::Scheme;

TEST(NetworkSourceNameTest, RtspNamesGiveTheUrlWithoutCredentialsAndTcpUnlessUdpIsAsked) {
    const CNetworkSourceName plain =
        CNetworkSourceName::Parse("rtsp://192.168.1.20:554/Streaming/Channels/101");
    EXPECT_EQ(plain.scheme, Scheme::Rtsp);
    EXPECT_EQ(plain.location, "rtsp://192.168.1.20:554/Streaming/Channels/101");
    EXPECT_FALSE(plain.hasUser);
    EXPECT_FALSE(plain.udp);

    const CNetworkSourceName full =
        CNetworkSourceName::Parse("rtsp://admin:s%40cret:x@cam.local/live?channel=1&transport=udp&subtype=0");
    EXPECT_EQ(full.location, "rtsp://cam.local/live?channel=1&subtype=0");
    EXPECT_EQ(full.user, "admin");
    EXPECT_EQ(full.password, "s@cret:x");
    EXPECT_TRUE(full.udp);

    const CNetworkSourceName tls =
        CNetworkSourceName::Parse("RTSPS://viewer@[fe80::1]:322/main?transport=tcp");
    EXPECT_EQ(tls.scheme, Scheme::Rtsps);
    EXPECT_EQ(tls.location, "rtsps://[fe80::1]:322/main");
    EXPECT_EQ(tls.user, "viewer");
    EXPECT_TRUE(tls.password.empty());
    EXPECT_FALSE(tls.udp);

    // A password pasted without encoding ('/' and '@' in it) still ends at the last '@'.
    const CNetworkSourceName pasted = CNetworkSourceName::Parse("rtsp://admin:a/b@c@10.0.0.1/stream");
    EXPECT_EQ(pasted.password, "a/b@c");
    EXPECT_EQ(pasted.location, "rtsp://10.0.0.1/stream");
}

TEST(NetworkSourceNameTest, HttpAndFileNames) {
    const CNetworkSourceName http = CNetworkSourceName::Parse("http://u:p@127.0.0.1:8080/video.mjpg?res=hi");
    EXPECT_EQ(http.scheme, Scheme::Http);
    EXPECT_EQ(http.location, "http://127.0.0.1:8080/video.mjpg?res=hi");
    EXPECT_EQ(http.user, "u");
    EXPECT_EQ(http.password, "p");
    EXPECT_EQ(CNetworkSourceName::Parse("https://cam/").scheme, Scheme::Https);
    EXPECT_EQ(CNetworkSourceName::Parse("http://cam").location, "http://cam/");

    const CNetworkSourceName file = CNetworkSourceName::Parse("file:/srv/clips/porch.mkv?loop=1");
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(file.location, "/srv/clips/porch.mkv");
    EXPECT_TRUE(file.loop);
    EXPECT_FALSE(CNetworkSourceName::Parse("file:///tmp/a b.mp4").loop);
    EXPECT_EQ(CNetworkSourceName::Parse("file:///tmp/a b.mp4").location, "/tmp/a b.mp4");
    EXPECT_EQ(CNetworkSourceName::Parse("file:clip.mp4?loop=0").location, "clip.mp4");
}

TEST(NetworkSourceNameTest, BrokenNamesAreUnparsableDeviceNames) {
    for (const char* name :
         {"rtsp://", "rtsp:///path", "rtsp://host:0/", "rtsp://host:65536/", "rtsp://host:12a/",
          "rtsp://@host/", "rtsp://host/x?transport=sctp", "rtsp://host/x?transport=udp&transport=tcp",
          "rtsp://ho st/", "rtsp://host/\x01", "http://[::1/", "http://u:%zz@host/", "http://u:%0a@host/",
          "file:", "file:?loop=1", "file:/clip.mp4?loop=yes", "rtmp://host/"}) {
        SCOPED_TRACE(name);
        try {
            CCaptureSourceName::Parse(name);
            ADD_FAILURE() << "parsed";
        } catch (const CDirectXEx& e) {
            EXPECT_EQ(e.GetMessage(), "Unable to parse device name of capture device.");
        }
    }
    // Network names are of their own kind; the others stay as they were.
    EXPECT_EQ(CCaptureSourceName::Parse("rtsp://h/").kind, CCaptureSourceName::Kind::Network);
    EXPECT_EQ(CCaptureSourceName::Parse("file:/x.mp4").kind, CCaptureSourceName::Kind::Network);
    EXPECT_EQ(CCaptureSourceName::Parse("v4l2:/dev/video0").kind, CCaptureSourceName::Kind::V4l2);
}

TEST(NetworkSourceNameTest, MaskingHidesEveryPasswordAndKeepsEverythingElse) {
    EXPECT_EQ(MaskPasswords("rtsp://admin:hunter2@10.0.0.5:554/live"), "rtsp://admin:****@10.0.0.5:554/live");
    EXPECT_EQ(MaskPasswords("rtsp://admin@10.0.0.5/live"), "rtsp://admin@10.0.0.5/live");
    EXPECT_EQ(MaskPasswords("rtsp://10.0.0.5/live?a=b:c@d"), "rtsp://10.0.0.5/live?a=b:****@d")
        << "unsure is masked";
    EXPECT_EQ(MaskPasswords("Device 'rtsp://u:p/w@d@h/x' and 'http://v:q@h2/' lost"),
              "Device 'rtsp://u:****@h/x' and 'http://v:****@h2/' lost");
    EXPECT_EQ(MaskPasswords("no address here: just text"), "no address here: just text");
    EXPECT_EQ(MaskPasswords("rtsp://u:@h/"), "rtsp://u:****@h/");
    EXPECT_EQ(MaskPasswords(""), "");
    EXPECT_TRUE(HasPassword("rtsp://u:p@h/"));
    EXPECT_FALSE(HasPassword("rtsp://u@h/"));
    EXPECT_FALSE(HasPassword("v4l2:/dev/video0"));
}

} // namespace
