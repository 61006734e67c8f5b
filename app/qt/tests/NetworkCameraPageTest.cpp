// The Video page as a user sets up a network camera: the address typed or pasted, user and password
// in their own fields (the password hidden), "Test" against a real RTSP server on loopback showing
// codec, size and rate while the dialog stays responsive, and the stored display name holding the
// credentials while nothing on the page shows the password; and the decoder of a running network
// camera on its page.

#include "app/qt/NetworkCameraBox.h"
#include "app/qt/PropVideoDlg.h"
#include "app/qt/TavrixView.h"
#include "app/qt/tests/MainFrameFixture.h"
#include "network/tests/RtspTestServer.h"
#include "persistence/TavrixDoc.h"
#include "recording/TavrixElements.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString kPassword = QString::fromUtf8(CRtspTestServer::kPassword);

class NetworkCameraPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitGStreamer();
        m_camera = m_data.AddCamera();
    }

    static int NetworkEntry(const CPropVideoDlg& page) {
        for (int i = 0; i < page.DeviceField()->count(); ++i) {
            if (page.DeviceField()->itemText(i) == "Network camera or video file") {
                return i;
            }
        }
        return -1;
    }

    // Presses Test and waits for the result; the page must answer while the probe runs.
    static QString Test(CNetworkCameraBox* box) {
        box->SetTestTimeout(20s);
        QSignalSpy finished(box, &CNetworkCameraBox::TestFinished);
        box->TestButton()->click();
        EXPECT_TRUE(box->ResultLabel()->text().startsWith("Testing "))
            << "the click returned before the stream answered: " << box->ResultLabel()->text().toStdString();
        EXPECT_TRUE(finished.wait(60000));
        return box->ResultLabel()->text();
    }

    // Every text the page shows.
    static QString ShownTexts(const CPropVideoDlg& page) {
        QString all;
        for (const QLabel* label : page.findChildren<QLabel*>()) {
            all += label->text() + "\n" + label->toolTip() + "\n";
        }
        for (int i = 0; i < page.DeviceField()->count(); ++i) {
            all += page.DeviceField()->itemText(i) + "\n" +
                   page.DeviceField()->itemData(i, Qt::ToolTipRole).toString() + "\n";
        }
        auto* box = page.NetworkBox();
        return all + box->AddressField()->text() + "\n" + box->UserField()->text() + "\n" + box->title();
    }

    CTavrixDocData m_data;
    CCamera* m_camera = nullptr;
};

TEST_F(NetworkCameraPageTest, TestShowsTheStreamAndOkStoresTheCredentialsThatThePageHides) {
    CRtspTestServer server(CRtspTestServer::ProbeStreams(352, 288, 25));
    server.Start();
    CPropVideoDlg page(m_data, 0);
    ASSERT_GE(NetworkEntry(page), 0);
    page.DeviceField()->setCurrentIndex(NetworkEntry(page));
    CNetworkCameraBox* box = page.NetworkBox();
    EXPECT_FALSE(box->isHidden());
    EXPECT_EQ(box->PasswordField()->echoMode(), QLineEdit::Password);

    QTest::keyClicks(box->AddressField(), QString::fromStdString(server.Url("/secure")));
    QTest::keyClicks(box->UserField(), CRtspTestServer::kUser);
    QTest::keyClicks(box->PasswordField(), kPassword);
    const QString result = Test(box);
    EXPECT_TRUE(result.contains("H.264")) << result.toStdString();
    EXPECT_TRUE(result.contains("352×288")) << result.toStdString();
    EXPECT_TRUE(result.contains("25 frames a second")) << result.toStdString();
    EXPECT_TRUE(result.contains("decoded by")) << result.toStdString();
    EXPECT_GE(page.SizeField()->findData(QSize(352, 288)), 0) << "the stream's size is offered";

    QString message;
    ASSERT_TRUE(page.Validate(message)) << message.toStdString();
    page.Store();
    const std::string stored = server.Url("/secure", CRtspTestServer::kUser, CRtspTestServer::kPassword);
    EXPECT_EQ(m_camera->m_videoDeviceDN, stored);
    EXPECT_EQ(m_camera->m_videoSizeCx, 0) << "a new network camera is watched at its own size";
    EXPECT_EQ(m_camera->m_videoSizeCy, 0);
    EXPECT_EQ(m_camera->m_fps, 1000) << "and at its own rate";
    EXPECT_FALSE(ShownTexts(page).contains(kPassword));

    // The sheet opened again: the network camera with its fields, the password hidden.
    CPropVideoDlg again(m_data, 0);
    EXPECT_EQ(again.DeviceField()->currentIndex(), NetworkEntry(again));
    EXPECT_EQ(again.NetworkBox()->UserField()->text(), CRtspTestServer::kUser);
    EXPECT_EQ(again.NetworkBox()->PasswordField()->text(), kPassword);
    EXPECT_EQ(again.NetworkBox()->AddressField()->text().toStdString(), server.Url("/secure"));
    EXPECT_TRUE(again.NetworkBox()->ShownName().contains("ann:****@"));
    EXPECT_FALSE(ShownTexts(again).contains(kPassword)) << ShownTexts(again).toStdString();
    EXPECT_EQ(again.SizeField()->currentText(), "The camera's own size");
    again.SizeField()->setCurrentIndex(again.SizeField()->findData(QSize(320, 240)));
    again.Store();
    EXPECT_EQ(m_camera->m_videoDeviceDN, stored) << "opening and closing the sheet keeps the name";
    EXPECT_EQ(m_camera->m_videoSizeCx, 320) << "a size to scale to";
}

TEST_F(NetworkCameraPageTest, PastedCredentialsMoveToTheirFieldsAndAWrongPasswordIsReported) {
    CRtspTestServer server(CRtspTestServer::ProbeStreams());
    server.Start();
    CPropVideoDlg page(m_data, 0);
    page.DeviceField()->setCurrentIndex(NetworkEntry(page));
    CNetworkCameraBox* box = page.NetworkBox();
    QTest::keyClicks(box->AddressField(), QString::fromStdString(server.Url("/secure", "ann", "wrong-pw")));
    EXPECT_EQ(box->AddressField()->text().toStdString(), server.Url("/secure"));
    EXPECT_EQ(box->UserField()->text(), "ann");
    EXPECT_EQ(box->PasswordField()->text(), "wrong-pw");
    const QString result = Test(box);
    EXPECT_TRUE(result.startsWith("Authentication failed")) << result.toStdString();
    EXPECT_FALSE(result.contains("wrong-pw")) << result.toStdString();
}

TEST_F(NetworkCameraPageTest, VideoFilesLoopAndBadAddressesAreRefusedOnOk) {
    CPropVideoDlg page(m_data, 0);
    page.DeviceField()->setCurrentIndex(NetworkEntry(page));
    CNetworkCameraBox* box = page.NetworkBox();
    QString message;
    EXPECT_FALSE(page.Validate(message)) << "no address yet";
    box->AddressField()->setText("ftp://camera/x");
    EXPECT_FALSE(page.Validate(message));
    EXPECT_TRUE(message.contains("not an address")) << message.toStdString();
    box->AddressField()->setText("rtsp://camera/x");
    box->PasswordField()->setText("secret");
    EXPECT_FALSE(page.Validate(message)) << "a password without a user";

    box->AddressField()->setText("file:/srv/clips/porch.mp4");
    EXPECT_FALSE(box->UserField()->isEnabled());
    box->LoopField()->setChecked(true);
    ASSERT_TRUE(page.Validate(message)) << message.toStdString();
    page.Store();
    EXPECT_EQ(m_camera->m_videoDeviceDN, "file:/srv/clips/porch.mp4?loop=1");
    CPropVideoDlg again(m_data, 0);
    EXPECT_EQ(again.NetworkBox()->AddressField()->text(), "file:/srv/clips/porch.mp4");
    EXPECT_TRUE(again.NetworkBox()->LoopField()->isChecked());

    box->AddressField()->setText("file:/nonexistent/clip.mp4");
    const QString result = Test(box);
    EXPECT_TRUE(result.startsWith("Not found")) << result.toStdString();
}

TEST_F(NetworkCameraPageTest, TheDetectionStreamIsForNetworkCamerasOnlyAndItsPasswordIsNotShown) {
    m_camera->m_videoDeviceDN = "rtsp://127.0.0.1:8554/main";
    m_camera->m_detectDeviceDN = "rtsp://viewer:Sub-pw9@127.0.0.1:8554/sub";
    CPropVideoDlg page(m_data, 0);
    EXPECT_TRUE(page.DetectField()->isVisibleTo(&page));
    EXPECT_EQ(page.DetectField()->text(), "rtsp://viewer:****@127.0.0.1:8554/sub");
    QString message;
    ASSERT_TRUE(page.Validate(message)) << message.toStdString();
    page.Store();
    EXPECT_EQ(m_camera->m_detectDeviceDN, "rtsp://viewer:Sub-pw9@127.0.0.1:8554/sub")
        << "the unchanged field keeps the stored name";

    page.DetectField()->setText("v4l2:/dev/video0");
    EXPECT_FALSE(page.Validate(message));
    EXPECT_TRUE(message.contains("detection stream")) << message.toStdString();
    page.DetectField()->setText("http://127.0.0.1/sub.mjpg");
    ASSERT_TRUE(page.Validate(message)) << message.toStdString();
    page.Store();
    EXPECT_EQ(m_camera->m_detectDeviceDN, "http://127.0.0.1/sub.mjpg");
    page.DetectField()->clear();
    page.Store();
    EXPECT_EQ(m_camera->m_detectDeviceDN, "") << "empty: detection on the main stream";

    // A local camera has no detection stream.
    m_camera->m_videoDeviceDN = "test:ball";
    m_camera->m_detectDeviceDN = "rtsp://127.0.0.1:8554/sub";
    CPropVideoDlg local(m_data, 0);
    EXPECT_FALSE(local.DetectField()->isVisibleTo(&local));
    local.Store();
    EXPECT_EQ(m_camera->m_detectDeviceDN, "");
}

using NetworkCameraSheetTest = tavrixtest::MainFrameFixture;

TEST_F(NetworkCameraSheetTest, TheVideoPageShowsTheDecoderOfARunningNetworkCameraOnly) {
    CRtspTestServer server({CRtspTestServer::Stream("/cam", "h264", "test:ball", 160, 120, 10)});
    server.Start();
    CTavrixView* view = m_frame->OpenDocument(
        QString::fromStdString(MakeDocument("network.tvrx", {server.Url("/cam"), "test:ball"})));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(tavrixtest::WaitUntil([&] { return !view->LiveDecoder(0).isEmpty(); }, 30000));
    CTavrixDocData copy = view->Document()->GetData();

    CPropVideoDlg network(copy, 0, nullptr, view);
    EXPECT_FALSE(network.DecoderLabel()->isHidden());
    EXPECT_TRUE(network.DecoderLabel()->text().startsWith("Decoder: h264 with "))
        << network.DecoderLabel()->text().toStdString();
    EXPECT_TRUE(network.DecoderLabel()->text().endsWith("ware)"))
        << network.DecoderLabel()->text().toStdString();

    // A local camera has no decoder of ours; nor has a sheet without a running view.
    CPropVideoDlg local(copy, 1, nullptr, view);
    EXPECT_TRUE(local.DecoderLabel()->isHidden());
    EXPECT_TRUE(view->LiveDecoder(1).isEmpty());
    CPropVideoDlg offline(copy, 0, nullptr, nullptr);
    EXPECT_TRUE(offline.DecoderLabel()->isHidden());

    // Switched to a local device on the page (when one is listed), the decoder goes away.
    for (int i = 0; i < network.DeviceField()->count(); ++i) {
        if (network.DeviceField()->itemText(i) != "Network camera or video file") {
            network.DeviceField()->setCurrentIndex(i);
            EXPECT_TRUE(network.DecoderLabel()->isHidden());
            break;
        }
    }
}

} // namespace
