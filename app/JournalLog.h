#pragma once
// Sends every notification log entry to the systemd journal as a structured entry, when the
// program runs under systemd, so that "journalctl -u tavrix" shows the log with its document and
// camera: MESSAGE= the entry's text, PRIORITY= 3 (error) for entries that report a failure and 6
// (info) for the others, DOCUMENT= and CAMERA= when the entry has them, SYSLOG_IDENTIFIER=tavrix.
// Passwords of URLs in a text ("rtsp://user:password@host") are masked as "********" first.
//
// A listener of the notification log: called on the thread that adds the entry, it only hands the
// fields to the journal's socket (a non-blocking datagram), so it never holds the adding thread.
// Made and destroyed on the shell's main thread.

#include "persistence/NotificationLog.h"

#include <functional>
#include <string>
#include <vector>

class CJournalLog {
public:
    // Sends one entry's fields ("NAME=value" each); the default is sd_journal_sendv.
    using Sender = std::function<void(const std::vector<std::string>& fields)>;

    // True when systemd started the program (INVOCATION_ID, or JOURNAL_STREAM for a program whose
    // output goes to the journal).
    static bool RunsUnderSystemd();
    // True when the file descriptor is the journal's stream of JOURNAL_STREAM ("device:inode"):
    // what the program writes there reaches the journal anyway.
    static bool IsJournalStream(int fd);
    // The journal fields of an entry.
    static std::vector<std::string> Fields(const CLogEntry& entry);

    // Registers the listener on the log when enabled (by default: when running under systemd).
    explicit CJournalLog(bool enabled = RunsUnderSystemd(), Sender sender = {});
    ~CJournalLog();
    CJournalLog(const CJournalLog&) = delete;
    CJournalLog& operator=(const CJournalLog&) = delete;

    bool IsEnabled() const { return m_listener != 0; }

private:
    Sender m_sender;
    int m_listener = 0;
};
