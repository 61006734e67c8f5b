// The probe opens what a display name names without ever putting the credentials into the URI
// that GStreamer sees (and may print), and every text shows the password masked.

#include "network/StreamProbeTarget.h"

#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

namespace {

using Kind = CStreamProbeTarget::Kind;

TEST(StreamProbeTargetTest, RtspCredentialsLeaveTheUriDecodedAndMasked) {
    const auto t = CStreamProbeTarget::Parse("rtsp://ann:s3cr%3At%40x@10.0.0.7:8554/live/main?channel=1");
    EXPECT_EQ(t.kind, Kind::Rtsp);
    EXPECT_EQ(t.uri, "rtsp://10.0.0.7:8554/live/main?channel=1");
    EXPECT_EQ(t.user, "ann");
    EXPECT_EQ(t.password, "s3cr:t@x");
    EXPECT_FALSE(t.udp);
    EXPECT_EQ(t.shown, "rtsp://ann:****@10.0.0.7:8554/live/main?channel=1");
}

TEST(StreamProbeTargetTest, TransportIsTakenFromTheQueryAndOtherParametersStay) {
    const auto udp = CStreamProbeTarget::Parse("rtsp://cam/stream?a=1&transport=udp&b=2");
    EXPECT_TRUE(udp.udp);
    EXPECT_EQ(udp.uri, "rtsp://cam/stream?a=1&b=2");
    const auto tcp = CStreamProbeTarget::Parse("rtsps://cam:322?transport=tcp");
    EXPECT_FALSE(tcp.udp);
    EXPECT_EQ(tcp.uri, "rtsps://cam:322/");
}

TEST(StreamProbeTargetTest, FileNamesBecomeAbsoluteFileUrisWithoutTheLoopOption) {
    const auto t = CStreamProbeTarget::Parse("file:/srv/clips/porch walk.mp4?loop=1");
    EXPECT_EQ(t.kind, Kind::File);
    EXPECT_EQ(t.filePath, "/srv/clips/porch walk.mp4");
    EXPECT_EQ(t.uri, "file:///srv/clips/porch%20walk.mp4");
    const auto relative = CStreamProbeTarget::Parse("file:clip.mkv");
    EXPECT_EQ(relative.filePath.front(), '/');
}

TEST(StreamProbeTargetTest, NamesThatAreNotStreamsAreRejectedWithTheDeviceNameText) {
    for (const char* name : {"", "v4l2:/dev/video0", "test:ball", "rtsp://", "rtsp:///path",
                             "http://user:pw@", "file:", "ftp://host/x"}) {
        try {
            CStreamProbeTarget::Parse(name);
            ADD_FAILURE() << "accepted '" << name << "'";
        } catch (const CDirectXEx& e) {
            EXPECT_EQ(e.GetMessage(), "Unable to parse device name of capture device.") << name;
        }
    }
}

} // namespace
