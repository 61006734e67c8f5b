// "tavrix doc create|show|set" on real document files.

#include "app/DocCommands.h"
#include "camera/tests/PrivateXdgFolders.h"
#include "persistence/TavrixDoc.h"
#include "persistence/sqlite3x.h"
#include "recording/tests/GstTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class DocCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        gsttest::StartGStreamer();
        char folder[] = "/tmp/tavrix-doccmd-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        m_file = m_folder + "/site.tvrx";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    int Create(const std::vector<std::string>& cameras, std::optional<std::string> recordPath = {}) {
        return DocCommands::Create(m_file, cameras, recordPath, m_out, m_err);
    }
    std::string Show() {
        std::ostringstream out;
        EXPECT_EQ(DocCommands::Show(m_file, out, m_err), 0) << m_err.str();
        return out.str();
    }
    int Set(const std::string& key, const std::string& value) {
        return DocCommands::Set(m_file, key, value, m_out, m_err);
    }
    // The show line of one key ("" when there is none).
    std::string Line(const std::string& key) {
        std::istringstream lines(Show());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(key + "\t", 0) == 0) {
                return line;
            }
        }
        return "";
    }

    std::string m_folder;
    std::string m_file;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(DocCommandsTest, CreateWritesANewDocumentWithItsCamerasNamedAsTheUserInterfaceNamesThem) {
    ASSERT_EQ(Create({"test:motion?on=1-2", "test:ball", "v4l2:/dev/video3"}, m_folder + "/rec/ordings"), 0)
        << m_err.str();
    EXPECT_TRUE(std::filesystem::is_directory(m_folder + "/rec/ordings")) << "the record folder is made";

    CTavrixDoc document;
    ASSERT_TRUE(document.OnOpenDocument(m_file));
    EXPECT_EQ(document.GetCameraIds(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(document.GetCameraName(0), "Default");
    EXPECT_EQ(document.GetCameraName(1), "Camera_1");
    EXPECT_EQ(document.GetCameraName(2), "Camera_2");
    EXPECT_EQ(document.FindCamera(0)->m_videoDeviceDN, "test:motion?on=1-2");
    EXPECT_EQ(document.FindCamera(2)->m_videoDeviceDN, "v4l2:/dev/video3");
    EXPECT_EQ(document.GetCommonFilePath(), m_folder + "/rec/ordings");
    // The rest are a new camera's defaults.
    CCamera defaults;
    defaults.SetId(1);
    defaults.m_camName = "Camera_1";
    defaults.m_videoDeviceDN = "test:ball";
    EXPECT_TRUE(*document.FindCamera(1) == defaults);
}

TEST_F(DocCommandsTest, CreateWithoutCamerasHasTheDefaultCameraWithoutDeviceAndRefusesWhatItCannotUse) {
    ASSERT_EQ(Create({}), 0) << m_err.str();
    CTavrixDoc document;
    ASSERT_TRUE(document.OnOpenDocument(m_file));
    ASSERT_EQ(document.GetCameraIds().size(), 1u);
    EXPECT_EQ(document.GetCameraName(0), "Default");
    EXPECT_EQ(document.FindCamera(0)->m_videoDeviceDN, "");
    document.OnCloseDocument();

    const auto before = std::filesystem::last_write_time(m_file);
    EXPECT_EQ(Create({"test:ball"}), 1) << "an existing file is never replaced";
    EXPECT_NE(m_err.str().find("exists already"), std::string::npos);
    EXPECT_EQ(std::filesystem::last_write_time(m_file), before);

    m_file = m_folder + "/other.tvrx";
    EXPECT_EQ(Create({"usb:/dev/video0"}), 1);
    EXPECT_NE(m_err.str().find("Unable to parse device name of capture device."), std::string::npos);
    std::ofstream(m_folder + "/plain") << "x";
    EXPECT_EQ(Create({"test:ball"}, m_folder + "/plain/sub"), 1);
    EXPECT_NE(m_err.str().find("is not a folder"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_file)) << "nothing is left of a refused document";
}

TEST_F(DocCommandsTest, ShowListsEveryKeyWithItsKindInKeyOrder) {
    ASSERT_EQ(Create({"test:smpte"}), 0);
    const std::string shown = Show();
    std::istringstream lines(shown);
    std::string line;
    std::string previous;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
        const std::string key = line.substr(0, line.find('\t'));
        EXPECT_LT(previous, key);
        previous = key;
    }
    EXPECT_EQ(count, 56) << shown; // 48 keys of the camera, its count, 5 globals, 2 empty maps
    EXPECT_EQ(Line("Global.RetentionDays"), "Global.RetentionDays\tinteger\t30");
    EXPECT_EQ(Line("Cameras.0.VideoDeviceDN"), "Cameras.0.VideoDeviceDN\ttext\ttest:smpte");
    EXPECT_EQ(Line("Cameras.0.FPS"), "Cameras.0.FPS\tinteger\t1000");
    EXPECT_EQ(Line("Cameras.0.WMVActive"), "Cameras.0.WMVActive\tboolean\ttrue");
    EXPECT_EQ(Line("Global.ActivateAtStartup"), "Global.ActivateAtStartup\tboolean\tfalse");
    EXPECT_EQ(Line("Cameras.0.MediaSubtype"),
              "Cameras.0.MediaSubtype\tguid\t{e436eb7d-524f-11ce-9f53-0020af0ba770}");
    EXPECT_EQ(Line("Cameras.0.CompressorData.RawData"), "Cameras.0.CompressorData.RawData\tblob\t");
}

TEST_F(DocCommandsTest, SetKeepsTheKindAndTheDocumentOpensWithTheNewValues) {
    ASSERT_EQ(Create({"test:smpte"}), 0);
    EXPECT_EQ(Set("Cameras.0.FPS", "25"), 0) << m_err.str();
    EXPECT_EQ(Set("Cameras.0.WMVActive", "false"), 0);
    EXPECT_EQ(Set("Cameras.0.CamName", "Front\\tdoor\\\\1"), 0);
    EXPECT_EQ(Set("Cameras.0.MediaSubtype", "{32595559-0000-0010-8000-00AA00389B71}"), 0);
    EXPECT_EQ(Set("Cameras.0.CompressorData.RawData", "6B65793D31"), 0);
    EXPECT_EQ(Set("Global.ActivateAtStartup", "yes"), 0);
    EXPECT_EQ(Line("Cameras.0.CamName"), "Cameras.0.CamName\ttext\tFront\\tdoor\\\\1") << "round trip";
    EXPECT_EQ(Line("Cameras.0.CompressorData.RawData"), "Cameras.0.CompressorData.RawData\tblob\t6b65793d31");

    CTavrixDoc document;
    ASSERT_TRUE(document.OnOpenDocument(m_file));
    const CCamera camera = *document.FindCamera(0);
    EXPECT_EQ(camera.m_fps, 25);
    EXPECT_FALSE(camera.m_wmvActive);
    EXPECT_EQ(camera.m_camName, "Front\tdoor\\1");
    EXPECT_EQ(camera.m_mediaSubtype.ToString(), "{32595559-0000-0010-8000-00aa00389b71}");
    EXPECT_EQ(std::string(camera.m_compressorData.begin(), camera.m_compressorData.end()), "key=1");
    EXPECT_TRUE(document.GetActivateAtStartup());
    // A text that looks like a number stays a text.
    document.OnCloseDocument();
    EXPECT_EQ(Set("Cameras.0.CamName", "007"), 0);
    ASSERT_TRUE(document.OnOpenDocument(m_file));
    EXPECT_EQ(document.GetCameraName(0), "007");
}

// New cameras record MP4; a document of an earlier version has no ".RecordContainer" and set adds
// it for a camera that exists, not for one that does not.
TEST_F(DocCommandsTest, SetChoosesTheRecordContainerAlsoInDocumentsWithoutTheKey) {
    ASSERT_EQ(Create({"test:smpte"}), 0);
    EXPECT_EQ(Line("Cameras.0.RecordContainer"), "Cameras.0.RecordContainer\tinteger\t1");
    {
        sqlite3x::sqlite3_connection connection(m_file);
        connection.executenonquery("delete from t_config_data where id = 'Cameras.0.RecordContainer';");
    }
    EXPECT_EQ(Set("Cameras.0.RecordContainer", "2"), 0) << m_err.str();
    EXPECT_EQ(Line("Cameras.0.RecordContainer"), "Cameras.0.RecordContainer\tinteger\t2");
    EXPECT_NE(Set("Cameras.5.RecordContainer", "2"), 0) << "no camera 5";
    EXPECT_NE(m_err.str().find("the document has no key 'Cameras.5.RecordContainer'"), std::string::npos);
    CTavrixDoc document;
    ASSERT_TRUE(document.OnOpenDocument(m_file));
    EXPECT_EQ(document.FindCamera(0)->m_recordContainer, 2);
}

// The H.264 encoder and x264enc's preset: set adds them to a document saved before they existed,
// with the values their absence meant, and checks them as the Record page would.
TEST_F(DocCommandsTest, SetChoosesTheH264EncoderAndPresetAlsoInDocumentsWithoutTheKeys) {
    ASSERT_EQ(Create({"test:smpte"}), 0);
    {
        sqlite3x::sqlite3_connection connection(m_file);
        connection.executenonquery("delete from t_config_data where id in ('Cameras.0.H264Encoder', "
                                   "'Cameras.0.H264Preset');");
    }
    ASSERT_EQ(Line("Cameras.0.H264Preset"), "");
    EXPECT_EQ(Set("Cameras.0.H264Preset", "10"), 1) << "out of range";
    EXPECT_NE(
        m_err.str().find("10 is out of range for 'Cameras.0.H264Preset': the value must be from 1 to 9"),
        std::string::npos)
        << m_err.str();
    EXPECT_EQ(Line("Cameras.0.H264Preset"), "") << "a refused value adds nothing";
    EXPECT_EQ(Set("Cameras.0.H264Preset", "1"), 0) << m_err.str();
    EXPECT_EQ(Line("Cameras.0.H264Preset"), "Cameras.0.H264Preset\tinteger\t1");

    m_err.str("");
    EXPECT_EQ(Set("Cameras.0.H264Encoder", "x264enc; rm -rf"), 1);
    EXPECT_NE(m_err.str().find("is not an encoder for 'Cameras.0.H264Encoder'"), std::string::npos)
        << m_err.str();
    EXPECT_EQ(Set("Cameras.0.H264Encoder", "x264enc"), 0) << m_err.str();
    EXPECT_EQ(Line("Cameras.0.H264Encoder"), "Cameras.0.H264Encoder\ttext\tx264enc");
    EXPECT_EQ(Set("Cameras.0.H264Encoder", ""), 0) << "back to the fastest that works";
    EXPECT_EQ(Line("Cameras.0.H264Encoder"), "Cameras.0.H264Encoder\ttext\t");
    EXPECT_NE(Set("Cameras.3.H264Encoder", "x264enc"), 0) << "no camera 3";
    EXPECT_EQ(Set("Cameras.0.H264Encoder", "vah264enc"), 0) << m_err.str();
    CTavrixDoc document;
    ASSERT_TRUE(document.OnOpenDocument(m_file));
    EXPECT_EQ(document.FindCamera(0)->m_h264Encoder, "vah264enc");
    EXPECT_EQ(document.FindCamera(0)->m_h264Preset, 1);
}

// Network cameras: created at their own size, refused names shown without their password, the
// stream time-out settable also in documents written before it existed, and a document that gets a
// password kept private.
TEST_F(DocCommandsTest, NetworkCamerasAreCreatedAtTheirOwnSizeAndTheirPasswordsStayPrivate) {
    ASSERT_EQ(Create({"rtsp://viewer:s3cret@127.0.0.1:8554/live", "file:/srv/clip.mp4?loop=1"}), 0)
        << m_err.str();
    EXPECT_EQ(Line("Cameras.0.VideoSize.cx"), "Cameras.0.VideoSize.cx\tinteger\t0");
    EXPECT_EQ(Line("Cameras.1.VideoSize.cy"), "Cameras.1.VideoSize.cy\tinteger\t0");
    EXPECT_EQ(Line("Cameras.0.StreamTimeout"), "Cameras.0.StreamTimeout\tinteger\t20");
    struct stat status {};
    ASSERT_EQ(::stat(m_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // An older document without the key: set adds it.
    {
        sqlite3x::sqlite3_connection connection(m_file);
        connection.executenonquery("delete from t_config_data where id = 'Cameras.0.StreamTimeout';");
    }
    CTavrixDoc older;
    ASSERT_TRUE(older.OnOpenDocument(m_file));
    EXPECT_EQ(older.FindCamera(0)->m_streamTimeout, 20);
    older.OnCloseDocument();
    EXPECT_EQ(Set("Cameras.0.StreamTimeout", "5"), 0) << m_err.str();
    EXPECT_EQ(Line("Cameras.0.StreamTimeout"), "Cameras.0.StreamTimeout\tinteger\t5");
    EXPECT_NE(Set("Cameras.0.StreamTimeout", "3601"), 0);

    // A shared file that is given a password becomes the owner's only.
    ASSERT_EQ(::chmod(m_file.c_str(), 0644), 0);
    EXPECT_EQ(Set("Cameras.1.VideoDeviceDN", "http://admin:pw@cam/video.mjpg"), 0) << m_err.str();
    ASSERT_EQ(::stat(m_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The detection stream: added to a document without the key (which detected on its main
    // stream), its password making the document private like the main stream's; a name that is
    // no stream is refused without its password.
    {
        sqlite3x::sqlite3_connection connection(m_file);
        connection.executenonquery("delete from t_config_data where id like 'Cameras.%.DetectDeviceDN';");
    }
    ASSERT_EQ(Line("Cameras.0.DetectDeviceDN"), "");
    ASSERT_TRUE(older.OnOpenDocument(m_file));
    EXPECT_EQ(older.FindCamera(0)->m_detectDeviceDN, "");
    older.OnCloseDocument();
    ASSERT_EQ(::chmod(m_file.c_str(), 0644), 0);
    m_err.str("");
    EXPECT_NE(Set("Cameras.0.DetectDeviceDN", "ftp://admin:hunter3@cam/x"), 0);
    EXPECT_NE(m_err.str().find("is not a stream for 'Cameras.0.DetectDeviceDN'"), std::string::npos)
        << m_err.str();
    EXPECT_EQ(m_err.str().find("hunter3"), std::string::npos) << m_err.str();
    EXPECT_EQ(Line("Cameras.0.DetectDeviceDN"), "") << "a refused value adds nothing";
    EXPECT_EQ(Set("Cameras.0.DetectDeviceDN", "rtsp://viewer:subpw@127.0.0.1:8554/sub"), 0) << m_err.str();
    ASSERT_EQ(::stat(m_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_TRUE(older.OnOpenDocument(m_file));
    EXPECT_EQ(older.FindCamera(0)->m_detectDeviceDN, "rtsp://viewer:subpw@127.0.0.1:8554/sub");
    EXPECT_EQ(older.FindCamera(1)->m_detectDeviceDN, "");
    older.OnCloseDocument();
    EXPECT_EQ(Set("Cameras.0.DetectDeviceDN", ""), 0) << "back to the main stream";

    // A name that cannot be used is refused without showing its password.
    const std::string other = m_folder + "/other.tvrx";
    EXPECT_NE(DocCommands::Create(other, {"rtsp://admin:hunter2@cam:99999/"}, {}, m_out, m_err), 0);
    EXPECT_NE(m_err.str().find("rtsp://admin:****@cam:99999/"), std::string::npos) << m_err.str();
    EXPECT_EQ(m_err.str().find("hunter2"), std::string::npos);
}

TEST_F(DocCommandsTest, SetRefusesUnknownKeysAndValuesOfTheWrongKindAndChangesNothing) {
    ASSERT_EQ(Create({"test:smpte"}), 0);
    const std::string before = Show();
    const std::pair<std::string, std::string> refused[] = {
        {"Cameras.0.NoSuchKey", "1"},
        {"cameras.0.FPS", "1"}, // keys are case-sensitive
        {"Cameras.0.FPS", "fast"},
        {"Cameras.0.FPS", "2147483648"},
        {"Cameras.0.FPS", ""},
        {"Cameras.0.FPS", " 5"},
        {"Cameras.0.WMVActive", "2"},
        {"Cameras.0.MediaSubtype", "RGB24"},
        {"Cameras.0.CompressorData.RawData", "abc"},
        {"Cameras.0.CompressorData.RawData", "zz"},
        {"Cameras.0.CamName", "trailing\\"},
        {"Cameras.0.CamName", "bad\\x"},
    };
    for (const auto& [key, value] : refused) {
        m_err.str("");
        EXPECT_EQ(Set(key, value), 1) << key << " = " << value;
        EXPECT_FALSE(m_err.str().empty());
    }
    EXPECT_NE(m_err.str().find("is not a text value"), std::string::npos) << m_err.str();
    EXPECT_EQ(Show(), before);
    m_err.str("");
    Set("Cameras.0.NoSuchKey", "1");
    EXPECT_EQ(m_err.str(),
              "tavrix: the document has no key 'Cameras.0.NoSuchKey' (tavrix doc show lists them)\n");
}

TEST_F(DocCommandsTest, FilesThatAreNoDocumentsGiveClearErrors) {
    std::ostringstream out;
    EXPECT_EQ(DocCommands::Show(m_folder + "/missing.tvrx", out, m_err), 1);
    EXPECT_NE(m_err.str().find("cannot open"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_folder + "/missing.tvrx")) << "showing creates nothing";
    EXPECT_EQ(DocCommands::Show(m_folder, out, m_err), 1) << "a folder";

    std::ofstream(m_file) << "this is not a database, just text that is long enough to have a header";
    m_err.str("");
    EXPECT_EQ(DocCommands::Show(m_file, out, m_err), 1);
    EXPECT_NE(m_err.str().find("is not a Tavrix document"), std::string::npos) << m_err.str();
    EXPECT_EQ(Set("Global.ActivateAtStartup", "true"), 1);

    const std::string other = m_folder + "/other.sqlite";
    {
        sqlite3x::sqlite3_connection connection(other);
        connection.executenonquery("create table t_something(x integer);");
    }
    m_err.str("");
    EXPECT_EQ(DocCommands::Show(other, out, m_err), 1);
    EXPECT_EQ(m_err.str(), "tavrix: '" + other + "' is not a Tavrix document\n");

    ASSERT_EQ(Create({}), 1) << "the text file exists";
    std::filesystem::remove(m_file);
    ASSERT_EQ(Create({}), 0);
    {
        sqlite3x::sqlite3_connection connection(m_file);
        connection.executenonquery("insert into t_tavrixdoc_schema values(2)");
    }
    m_err.str("");
    EXPECT_EQ(DocCommands::Show(m_file, out, m_err), 1);
    EXPECT_NE(m_err.str().find("more recent than this application"), std::string::npos);
    EXPECT_TRUE(out.str().empty());
}

TEST_F(DocCommandsTest, ShowEscapesTheControlCharactersOfACraftedDocumentAndSetReadsThemBack) {
    ASSERT_EQ(Create({"test:smpte"}), 0);
    // A camera name that would retitle and clear the terminal, with a C1 control sequence
    // introducer, text in other scripts and a byte that is no UTF-8.
    const std::string crafted = "Gate\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                                "31m Caf\xc3\xa9 \xe2\x82\xac\xff\x7f";
    {
        sqlite3x::sqlite3_connection connection(m_file);
        sqlite3x::sqlite3_command update(
            connection, "update t_config_data set string_value = ? where id = 'Cameras.0.CamName'");
        update.bindtext_exact(1, crafted);
        update.executenonquery();
    }
    const std::string shown = Show();
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        ASSERT_TRUE(c >= 0x20 || c == '\t' || c == '\n') << "raw control " << int(c) << " at " << i;
        ASSERT_NE(c, 0x7f);
        ASSERT_FALSE(c == 0xc2 && static_cast<unsigned char>(shown[i + 1]) <= 0x9f) << "raw C1 at " << i;
    }
    const std::string value =
        "Gate\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b31m Caf\xc3\xa9 \xe2\x82\xac\\xff\\x7f";
    EXPECT_EQ(Line("Cameras.0.CamName"), "Cameras.0.CamName\ttext\t" + value);

    // What show prints, set takes back byte for byte.
    ASSERT_EQ(Set("Cameras.0.CamName", "plain"), 0);
    ASSERT_EQ(Set("Cameras.0.CamName", value), 0) << m_err.str();
    CTavrixDoc document;
    ASSERT_TRUE(document.OnOpenDocument(m_file));
    EXPECT_EQ(document.GetCameraName(0), crafted);
}

TEST_F(DocCommandsTest, SetRefusesNumbersOutsideTheRangesOfTheCameraSheet) {
    ASSERT_EQ(Create({"test:smpte"}), 0);
    {
        CTavrixDoc document;
        ASSERT_TRUE(document.OnOpenDocument(m_file));
        document.Edit([](CTavrixDocData& data) { data.AddSchedule(); });
        ASSERT_TRUE(document.OnSaveDocument());
    }
    const std::string before = Show();
    const std::pair<std::string, std::string> refused[] = {
        {"Cameras.0.FPS", "-1"},
        {"Cameras.0.FPS", "0"},
        {"Cameras.0.FPS", "1001"},
        {"Cameras.0.MotionStopDelay", "-5"},
        {"Cameras.0.MotionStartDelay", "20001"},
        {"Cameras.0.MotionPreEventDelay", "3600000"},
        {"Cameras.0.MotionGreyLevel", "1001"},
        {"Cameras.0.MotionErosionLevel", "6"},
        {"Cameras.0.MotionCountdown", "-1"},
        {"Cameras.0.VideoSize.cx", "-1"},
        {"Cameras.0.StreamTimeout", "0"},
        {"Cameras.0.VideoSize.cy", "-240"},
        {"Cameras.0.BitRate", "-1"},
        {"Cameras.0.RecordContainer", "3"},
        {"Cameras.0.TimeScheduleId", "-2"},
        {"Cameras.0.MSEvent", "-7"},
        {"Schedules.0.Schedule.0.FromHour", "24"},
        {"Schedules.0.Schedule.0.TillMinute", "60"},
        {"Schedules.0.Schedule.0.FromMonth", "0"},
        {"Schedules.0.Schedule.0.DoW", "128"},
    };
    for (const auto& [key, value] : refused) {
        m_err.str("");
        EXPECT_EQ(Set(key, value), 1) << key << " = " << value;
        EXPECT_NE(m_err.str().find(" is out of range for '" + key + "': the value must be from "),
                  std::string::npos)
            << m_err.str();
    }
    EXPECT_EQ(Show(), before);
    m_err.str("");
    EXPECT_EQ(Set("Cameras.0.FPS", "-1"), 1);
    EXPECT_EQ(m_err.str(),
              "tavrix: -1 is out of range for 'Cameras.0.FPS': the value must be from 1 to 1000 (frames a "
              "second)\n");

    // The ends of each range are accepted, and keys without a range take any number.
    const std::pair<std::string, std::string> accepted[] = {
        {"Cameras.0.FPS", "1"},
        {"Cameras.0.FPS", "1000"},
        {"Cameras.0.MotionStopDelay", "0"},
        {"Cameras.0.MotionPreEventDelay", "10000"},
        {"Cameras.0.VideoSize.cx", "16384"},
        {"Cameras.0.TimeScheduleId", "-1"},
        {"Schedules.0.Schedule.0.TillHour", "23"},
        {"Schedules.0.Schedule.0.FromYear", "2000"},
        {"Cameras.0.ViewMode", "-5"},
    };
    for (const auto& [key, value] : accepted) {
        EXPECT_EQ(Set(key, value), 0) << key << " = " << value << ": " << m_err.str();
    }
}

TEST_F(DocCommandsTest, FilesThatAreNoDocumentsAreLeftByteForByte) {
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string empty = m_folder + "/empty.tvrx";
    std::ofstream(empty).close();
    const std::string userDb = m_folder + "/Tavrix.db";
    {
        sqlite3x::sqlite3_connection connection(userDb);
        connection.executenonquery("create table t_userdb_schema(version number)");
        connection.executenonquery("insert into t_userdb_schema values(1)");
    }
    for (const std::string& path : {empty, userDb}) {
        const std::string before = bytes(path);
        std::ostringstream out;
        m_err.str("");
        EXPECT_EQ(DocCommands::Show(path, out, m_err), 1);
        EXPECT_EQ(m_err.str(), "tavrix: '" + path + "' is not a Tavrix document\n");
        EXPECT_EQ(DocCommands::Set(path, "Global.ActivateAtStartup", "true", out, m_err), 1);
        EXPECT_EQ(bytes(path), before) << path;
    }
}

TEST(DocCommandsPiecesTest, KindsEscapesAndNumbers) {
    using namespace DocCommands;
    EXPECT_EQ(KindOf("Cameras.3.hasTuner", Column::Integer, 0), Kind::Boolean);
    EXPECT_EQ(KindOf("Schedules.0.Schedule.1.ValidYear", Column::Integer, 0), Kind::Boolean);
    EXPECT_EQ(KindOf("Schedules.0.Schedule.1.FromYear", Column::Integer, 0), Kind::Integer);
    EXPECT_EQ(KindOf("Cameras.0.MediaSubtype", Column::Blob, 16), Kind::Guid);
    EXPECT_EQ(KindOf("Cameras.0.MediaSubtype", Column::Blob, 15), Kind::Blob);
    EXPECT_EQ(KindOf("Cameras.0.CamName", Column::Text, 0), Kind::Text);
    EXPECT_EQ(KindOf("x", Column::None, 0), Kind::Null);
    std::string text;
    EXPECT_TRUE(UnescapeText(EscapeText("a\\b\tc\nd\re"), text));
    EXPECT_EQ(text, "a\\b\tc\nd\re");
    EXPECT_TRUE(UnescapeText("\\x1b\\xC2\\x9b", text));
    EXPECT_EQ(text, "\x1b\xc2\x9b");
    EXPECT_FALSE(UnescapeText("\\x1", text));
    EXPECT_FALSE(UnescapeText("\\xg0", text));
    EXPECT_TRUE(UnescapeText(EscapeText("a\\b\tc\nd\re"), text));
    EXPECT_EQ(text, "a\\b\tc\nd\re");
    EXPECT_EQ(EscapeText("a\\b\tc"), "a\\\\b\\tc");
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ParseHex("00fFA0", bytes));
    EXPECT_EQ(HexOf(bytes), "00ffa0");
    int32_t number = 0;
    EXPECT_TRUE(ParseInt32("-2147483648", number));
    EXPECT_EQ(number, INT32_MIN);
    EXPECT_FALSE(ParseInt32("+", number));
    EXPECT_FALSE(ParseInt32("1e3", number));
    bool flag = false;
    EXPECT_TRUE(ParseBoolean("ON", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(ParseBoolean("maybe", flag));
}

} // namespace
