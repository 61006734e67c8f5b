#include "app/qt/NetworkCameraBox.h"

#include "foundation/Exceptions.h"
#include "network/StreamProbeTarget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

namespace {

constexpr const char* kLoopOption = "?loop=1";

// The positions of the user part of "scheme://user[:password]@host...": [begin, at). False when
// the address has none.
bool FindUserPart(const QString& address, qsizetype& begin, qsizetype& at) {
    const qsizetype scheme = address.indexOf("://");
    if (scheme < 0) {
        return false;
    }
    begin = scheme + 3;
    qsizetype end = address.size();
    for (const QChar stop : {QChar('/'), QChar('?'), QChar('#')}) {
        const qsizetype found = address.indexOf(stop, begin);
        if (found >= 0 && found < end) {
            end = found;
        }
    }
    at = address.lastIndexOf('@', end - 1);
    return at >= begin;
}

QString Decode(const QString& text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QString Encode(const QString& text) {
    return QString::fromUtf8(QUrl::toPercentEncoding(text));
}

} // namespace

CNetworkCameraBox::CNetworkCameraBox(QWidget* parent) : QGroupBox("Network camera or video file", parent) {
    m_address = new QLineEdit(this);
    m_address->setPlaceholderText("rtsp://192.168.1.20:554/stream1, http://camera/video.mjpg");
    m_address->setClearButtonEnabled(true);
    m_file = new QPushButton("Video &file...", this);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_loop = new QCheckBox("Play the file in a &loop", this);
    m_test = new QPushButton("&Test", this);
    m_result = new QLabel(this);
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(m_address, 1);
    addressRow->addWidget(m_file);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(m_test);
    testRow->addWidget(m_result, 1);
    auto* form = new QFormLayout(this);
    auto* addressLabel = new QLabel("&Address:", this);
    addressLabel->setBuddy(m_address);
    form->addRow(addressLabel, addressRow);
    form->addRow("&User:", m_user);
    form->addRow("Pass&word:", m_password);
    form->addRow(m_loop);
    form->addRow(testRow);

    connect(m_address, &QLineEdit::textEdited, this, &CNetworkCameraBox::OnAddressEdited);
    for (QLineEdit* field : {m_address, m_user, m_password}) {
        connect(field, &QLineEdit::textChanged, this, &CNetworkCameraBox::UpdateFields);
    }
    connect(m_loop, &QCheckBox::toggled, this, &CNetworkCameraBox::NameChanged);
    connect(m_file, &QPushButton::clicked, this, &CNetworkCameraBox::PickFile);
    connect(m_test, &QPushButton::clicked, this, &CNetworkCameraBox::StartTest);
    UpdateFields();
}

bool CNetworkCameraBox::IsNetworkName(const QString& displayName) {
    for (const char* scheme : {"rtsp://", "rtsps://", "http://", "https://", "file:"}) {
        if (displayName.startsWith(scheme, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

void CNetworkCameraBox::SetDisplayName(const QString& displayName) {
    QString address = displayName;
    const bool file = address.startsWith("file:", Qt::CaseInsensitive);
    m_loop->setChecked(file && address.endsWith(kLoopOption));
    if (m_loop->isChecked()) {
        address.chop(static_cast<qsizetype>(strlen(kLoopOption)));
    }
    m_user->clear();
    m_password->clear();
    m_address->setText(address);
    OnAddressEdited();
}

void CNetworkCameraBox::OnAddressEdited() {
    // An address pasted with its credentials: they go to their own fields, where the password is
    // hidden, and leave the address.
    const QString address = m_address->text();
    qsizetype begin = 0;
    qsizetype at = 0;
    if (!FindUserPart(address, begin, at)) {
        return;
    }
    const QString userPart = address.mid(begin, at - begin);
    const qsizetype colon = userPart.indexOf(':');
    m_user->setText(Decode(colon < 0 ? userPart : userPart.left(colon)));
    m_password->setText(colon < 0 ? QString() : Decode(userPart.mid(colon + 1)));
    m_address->setText(address.left(begin) + address.mid(at + 1));
}

QString CNetworkCameraBox::DisplayName() const {
    QString address = m_address->text().trimmed();
    if (address.isEmpty()) {
        return {};
    }
    if (address.startsWith("file:", Qt::CaseInsensitive)) {
        return m_loop->isChecked() ? address + kLoopOption : address;
    }
    const qsizetype scheme = address.indexOf("://");
    if (scheme < 0 || m_user->text().isEmpty()) {
        return address;
    }
    QString userPart = Encode(m_user->text());
    if (!m_password->text().isEmpty()) {
        userPart += ":" + Encode(m_password->text());
    }
    return address.left(scheme + 3) + userPart + "@" + address.mid(scheme + 3);
}

QString CNetworkCameraBox::ShownName() const {
    return QString::fromStdString(MaskDisplayNamePassword(DisplayName().toStdString()));
}

QString CNetworkCameraBox::Problem() const {
    const QString name = DisplayName();
    if (name.isEmpty()) {
        return "Please enter the address of the network camera or choose a video file.";
    }
    if (!name.startsWith("file:", Qt::CaseInsensitive) && m_user->text().isEmpty() &&
        !m_password->text().isEmpty()) {
        return "A password needs a user name.";
    }
    try {
        CStreamProbeTarget::Parse(name.toStdString());
    } catch (const CBaseException&) {
        return QString("'%1' is not an address Tavrix reads: rtsp://, rtsps://, http://, https:// or file:.")
            .arg(ShownName());
    }
    return {};
}

void CNetworkCameraBox::UpdateFields() {
    const bool file = m_address->text().trimmed().startsWith("file:", Qt::CaseInsensitive);
    m_user->setEnabled(!file);
    m_password->setEnabled(!file);
    m_loop->setEnabled(file);
    m_test->setEnabled(!m_address->text().trimmed().isEmpty());
    emit NameChanged();
}

void CNetworkCameraBox::PickFile() {
    QString start = m_address->text();
    if (start.startsWith("file:")) {
        start = start.mid(5);
    }
    const QString path = QFileDialog::getOpenFileName(this, "Choose a video file", start,
                                                      "Videos (*.mp4 *.mkv *.avi *.mov *.webm *.ts *.wmv "
                                                      "*.mjpg *.mjpeg);;All files (*)");
    if (path.isEmpty()) {
        return;
    }
    m_address->setText("file:" + path);
    m_loop->setChecked(true); // a clip as a camera usually runs on
}

void CNetworkCameraBox::StartTest() {
    const QString problem = Problem();
    if (!problem.isEmpty()) {
        m_result->setText(problem);
        return;
    }
    const uint64_t generation = ++m_generation;
    m_result->setText(QString("Testing %1...").arg(ShownName()));
    QPointer<CNetworkCameraBox> guard(this);
    m_probe.Start(
        DisplayName().toStdString(),
        [guard, generation](const CStreamProbeResult& result) {
            // The probe's thread: the result goes to the GUI thread, and only to a box still there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, generation, result] {
                    if (guard) {
                        guard->OnResult(generation, result);
                    }
                },
                Qt::QueuedConnection);
        },
        m_timeout);
}

void CNetworkCameraBox::OnResult(uint64_t generation, const CStreamProbeResult& result) {
    if (generation != m_generation) {
        return;
    }
    m_lastResult = result;
    m_hasResult = true;
    m_result->setText(QString::fromStdString(result.Describe()));
    emit TestFinished();
}
