// The camera sheet's "Test" tells the user what an address serves, or why it serves nothing, within
// the time allowed and without blocking: probed here against a real RTSP server on loopback (open,
// password-protected, sound only), ports that refuse or never answer, and real video files. No
// text the probe returns may hold the password.

#include "network/StreamProbe.h"
#include "network/tests/RtspTestServer.h"
#include "recording/TavrixElements.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Outcome = CStreamProbeResult::Outcome;

// Generous: the machine that runs the tests may be busy.
constexpr auto kTimeout = 20s;

class StreamProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitGStreamer(); }

    // Records a short clip with a real encoder and muxer.
    static std::string MakeClip(const std::string& name, const std::string& encode) {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("tavrix-probe-" + std::to_string(getpid()) + "-" + name))
                                     .string();
        GError* error = nullptr;
        GstElement* pipeline =
            gst_parse_launch((encode + " ! filesink location=\"" + path + "\"").c_str(), &error);
        EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        EXPECT_TRUE(end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS);
        if (end != nullptr) {
            gst_message_unref(end);
        }
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return path;
    }

    // A loopback port that nothing listens on.
    static int ClosedPort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

    static void ExpectNoPassword(const CStreamProbeResult& r) {
        EXPECT_EQ(r.Describe().find("s3cr"), std::string::npos) << r.Describe();
        EXPECT_EQ(r.Describe().find("wrong-pw"), std::string::npos) << r.Describe();
    }
};

TEST_F(StreamProbeTest, RtspH264ReportsCodecSizeRateAndDecoder) {
    CRtspTestServer server(CRtspTestServer::ProbeStreams(352, 288, 25));
    server.Start();
    const CStreamProbeResult r = CStreamProbe::Run(server.Url("/h264"), kTimeout);
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.Describe();
    EXPECT_NE(r.codec.find("H.264"), std::string::npos) << r.codec;
    EXPECT_EQ(r.width, 352);
    EXPECT_EQ(r.height, 288);
    EXPECT_NEAR(r.framesPerSecond, 25.0, 2.5);
    EXPECT_FALSE(r.decoder.empty());
    EXPECT_NE(r.Describe().find("352×288"), std::string::npos) << r.Describe();
}

TEST_F(StreamProbeTest, RtspMjpegOverUdpWhenAsked) {
    CRtspTestServer server(CRtspTestServer::ProbeStreams(320, 240, 10));
    server.Start();
    const CStreamProbeResult r = CStreamProbe::Run(server.Url("/mjpeg") + "?transport=udp", kTimeout);
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.Describe();
    EXPECT_NE(r.codec.find("JPEG"), std::string::npos) << r.codec;
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    EXPECT_NEAR(r.framesPerSecond, 10.0, 2.0);
}

TEST_F(StreamProbeTest, PasswordProtectedStreamOpensWithTheRightPasswordOnly) {
    CRtspTestServer server(CRtspTestServer::ProbeStreams());
    server.Start();
    const CStreamProbeResult right = CStreamProbe::Run(
        server.Url("/secure", CRtspTestServer::kUser, CRtspTestServer::kPassword), kTimeout);
    EXPECT_EQ(right.outcome, Outcome::Ok) << right.Describe();
    ExpectNoPassword(right);

    const CStreamProbeResult wrong = CStreamProbe::Run(server.Url("/secure", "ann", "wrong-pw"), kTimeout);
    EXPECT_EQ(wrong.outcome, Outcome::AuthenticationFailed) << wrong.Describe();
    EXPECT_NE(wrong.Describe().find("rtsp://ann:****@127.0.0.1"), std::string::npos) << wrong.Describe();
    ExpectNoPassword(wrong);

    const CStreamProbeResult none = CStreamProbe::Run(server.Url("/secure"), kTimeout);
    EXPECT_EQ(none.outcome, Outcome::AuthenticationFailed) << none.Describe();
}

TEST_F(StreamProbeTest, UnknownMountSoundOnlyAndRefusedPortsAreToldApart) {
    CRtspTestServer server(CRtspTestServer::ProbeStreams());
    server.Start();
    const CStreamProbeResult missing = CStreamProbe::Run(server.Url("/nothing"), kTimeout);
    EXPECT_EQ(missing.outcome, Outcome::NotFound) << missing.Describe();
    const CStreamProbeResult sound = CStreamProbe::Run(server.Url("/audio"), kTimeout);
    EXPECT_EQ(sound.outcome, Outcome::NotVideo) << sound.Describe();
    const CStreamProbeResult refused = CStreamProbe::Run(
        "rtsp://ann:s3cret-x@127.0.0.1:" + std::to_string(ClosedPort()) + "/h264", kTimeout);
    EXPECT_EQ(refused.outcome, Outcome::Unreachable) << refused.Describe();
    EXPECT_NE(refused.Describe().find("ann:****@"), std::string::npos) << refused.Describe();
    EXPECT_EQ(refused.Describe().find("s3cret"), std::string::npos) << refused.Describe();
}

TEST_F(StreamProbeTest, ServerThatAcceptsAndNeverAnswersTimesOutAfterTheTimeAllowed) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0); // the kernel completes the connection; nobody ever reads
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string name = "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/cam";
    const CStreamProbeResult r = CStreamProbe::Run(name, 2s);
    close(fd);
    EXPECT_EQ(r.outcome, Outcome::TimedOut) << r.Describe();
    EXPECT_GE(r.elapsed, 2s);
    EXPECT_LT(r.elapsed, 2s + kTimeout) << "the probe ends near its time-out, not at the source's own";
    EXPECT_NE(r.Describe().find("within 2 seconds"), std::string::npos) << r.Describe();
}

TEST_F(StreamProbeTest, VideoFilesReportTheirOwnRateAndNonVideoFilesAreRefused) {
    const std::string clip =
        MakeClip("clip.mp4", "videotestsrc num-buffers=30 ! video/x-raw,width=318,height=202,"
                             "framerate=15/1 ! x264enc ! mp4mux");
    const CStreamProbeResult video = CStreamProbe::Run("file:" + clip + "?loop=1", kTimeout);
    ASSERT_EQ(video.outcome, Outcome::Ok) << video.Describe();
    EXPECT_NE(video.codec.find("H.264"), std::string::npos) << video.codec;
    EXPECT_EQ(video.width, 318);
    EXPECT_EQ(video.height, 202);
    EXPECT_NEAR(video.framesPerSecond, 15.0, 0.5);

    const std::string sound = MakeClip("sound.wav", "audiotestsrc num-buffers=20 ! wavenc");
    const CStreamProbeResult audio = CStreamProbe::Run("file:" + sound, kTimeout);
    EXPECT_EQ(audio.outcome, Outcome::NotVideo) << audio.Describe();

    const std::string text = std::filesystem::temp_directory_path() / "tavrix-probe-notes.txt";
    std::ofstream(text) << "not a video at all\n";
    const CStreamProbeResult notes = CStreamProbe::Run("file:" + text, kTimeout);
    EXPECT_EQ(notes.outcome, Outcome::NotVideo) << notes.Describe();

    const CStreamProbeResult gone = CStreamProbe::Run("file:/nonexistent/clip.mp4", kTimeout);
    EXPECT_EQ(gone.outcome, Outcome::NotFound) << gone.Describe();
    for (const std::string& path : {clip, sound, text}) {
        std::remove(path.c_str());
    }
}

TEST_F(StreamProbeTest, StartReturnsAtOnceAndTheCallbackBringsTheResult) {
    CRtspTestServer server(CRtspTestServer::ProbeStreams());
    server.Start();
    CStreamProbe probe;
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<CStreamProbeResult> result;
    const auto before = std::chrono::steady_clock::now();
    probe.Start(server.Url("/h264"), [&](const CStreamProbeResult& r) {
        std::lock_guard<std::mutex> guard(lock);
        result = r;
        arrived.notify_all();
    });
    const auto returnedAfter = std::chrono::steady_clock::now() - before;
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 60s, [&] { return result.has_value(); }));
    EXPECT_LT(returnedAfter, result->elapsed) << "Start did not wait for the stream";
    EXPECT_EQ(result->outcome, Outcome::Ok) << result->Describe();
}

TEST_F(StreamProbeTest, CancelledOrReplacedProbesNeverCallBack) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silent = "rtsp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/cam";

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> seen;
    auto record = [&](const std::string& tag) {
        return [&, tag](const CStreamProbeResult&) {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(tag);
            arrived.notify_all();
        };
    };
    {
        CStreamProbe probe;
        probe.Start(silent, record("cancelled"), 60s);
        probe.Cancel();
        probe.Start(silent, record("replaced"), 60s);
        probe.Start("file:/nonexistent/clip.mp4", record("last"), 60s);
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, 60s, [&] { return !seen.empty(); }));
        probe.Start(silent, record("destroyed"), 60s);
    } // the destructor cancels the last one
    close(fd);
    EXPECT_EQ(seen, std::vector<std::string>{"last"});
}

} // namespace
