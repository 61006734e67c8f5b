// The notification log in the systemd journal. No journal is reachable on the build machines, so
// these tests check the fields each entry gets and that the listener sends every entry while it is
// registered and none otherwise; "journalctl -u tavrix" on an installed service shows the result.

#include "app/JournalLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using ::testing::ElementsAre;

CLogEntry Entry(const std::string& doc, const std::string& cam, const std::string& text, bool error) {
    CLogEntry entry;
    entry.docName = doc;
    entry.camName = cam;
    entry.text = text;
    entry.error = error;
    return entry;
}

// Restores an environment variable at the end of a test.
class CEnvironment {
public:
    explicit CEnvironment(const char* name) : m_name(name) {
        const char* value = std::getenv(name);
        m_had = value != nullptr;
        m_value = m_had ? value : "";
    }
    ~CEnvironment() {
        if (m_had) {
            ::setenv(m_name, m_value.c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_value;
};

TEST(JournalLogTest, EntriesCarryTextPriorityDocumentAndCameraButNoPassword) {
    EXPECT_THAT(
        CJournalLog::Fields(Entry("Site", "Porch", "Changed camera state from 'Idle' to 'Recording'", false)),
        ElementsAre("MESSAGE=Changed camera state from 'Idle' to 'Recording'", "PRIORITY=6",
                    "SYSLOG_IDENTIFIER=tavrix", "DOCUMENT=Site", "CAMERA=Porch"));
    EXPECT_THAT(CJournalLog::Fields(Entry("Site", "", "Capturing device lost.", true)),
                ElementsAre("MESSAGE=Capturing device lost.", "PRIORITY=3", "SYSLOG_IDENTIFIER=tavrix",
                            "DOCUMENT=Site"));
    EXPECT_THAT(CJournalLog::Fields(Entry("", "", "Tavrix started", false)),
                ElementsAre("MESSAGE=Tavrix started", "PRIORITY=6", "SYSLOG_IDENTIFIER=tavrix"));
    EXPECT_THAT(
        CJournalLog::Fields(Entry("Site", "Gate", "Device 'rtsp://admin:hunter2@192.0.2.7/s' lost", true))[0],
        "MESSAGE=Device 'rtsp://admin:********@192.0.2.7/s' lost");
}

TEST(JournalLogTest, ARegisteredSinkSendsEveryEntryAndNoneOnceRemoved) {
    std::mutex lock;
    std::vector<std::vector<std::string>> sent;
    const auto capture = [&](const std::vector<std::string>& fields) {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back(fields);
    };
    {
        CJournalLog disabled(false, capture);
        EXPECT_FALSE(disabled.IsEnabled());
        CNotificationLog::Instance().AddEntry("Site", "Porch", "not under systemd");
    }
    EXPECT_TRUE(sent.empty());
    {
        CJournalLog journal(true, capture);
        EXPECT_TRUE(journal.IsEnabled());
        CNotificationLog::Instance().AddEntry("Site", "Porch", "Motion");
        CNotificationLog::Instance().AddErrorEntry("Site", "Porch", "Recording failed");
    }
    CNotificationLog::Instance().AddEntry("Site", "Porch", "after the sink");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], CJournalLog::Fields(Entry("Site", "Porch", "Motion", false)));
    EXPECT_EQ(sent[1][1], "PRIORITY=3");
    CNotificationLog::Instance().Clear();
}

TEST(JournalLogTest, SystemdIsRecognisedByItsEnvironmentAndTheJournalStreamByDeviceAndInode) {
    CEnvironment invocation("INVOCATION_ID");
    CEnvironment stream("JOURNAL_STREAM");
    ::unsetenv("INVOCATION_ID");
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(CJournalLog::RunsUnderSystemd());
    ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
    EXPECT_TRUE(CJournalLog::RunsUnderSystemd());
    ::unsetenv("INVOCATION_ID");

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    struct stat status {};
    ASSERT_EQ(::fstat(fileno(file), &status), 0);
    const std::string id = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    ::setenv("JOURNAL_STREAM", id.c_str(), 1);
    EXPECT_TRUE(CJournalLog::RunsUnderSystemd());
    EXPECT_TRUE(CJournalLog::IsJournalStream(fileno(file)));
    std::FILE* other = std::tmpfile();
    EXPECT_FALSE(CJournalLog::IsJournalStream(fileno(other)));
    ::setenv("JOURNAL_STREAM", "garbage", 1);
    EXPECT_FALSE(CJournalLog::IsJournalStream(fileno(file)));
    std::fclose(other);
    std::fclose(file);
}

TEST(JournalLogTest, WithoutAReachableJournalEntriesAreDroppedQuietly) {
    CJournalLog journal(true);
    CNotificationLog::Instance().AddEntry("Site", "Porch", "no journal here, nothing breaks");
    CNotificationLog::Instance().Clear();
}

} // namespace
