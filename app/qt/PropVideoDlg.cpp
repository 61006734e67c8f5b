#include "app/qt/PropVideoDlg.h"

#include "app/qt/BackgroundTask.h"
#include "app/qt/DevicePropertyDlg.h"
#include "app/qt/FormRows.h"
#include "app/qt/FrameRateBox.h"
#include "app/qt/NetworkCameraBox.h"
#include "app/qt/PropActiveAreaDlg.h"
#include "foundation/Exceptions.h"
#include "network/NetworkSourceName.h"
#include "recording/DxDeviceMgr.h"
#include "recording/MediaSubtypes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString SizeText(int32_t cx, int32_t cy) {
    if (cx == 0 && cy == 0) {
        return "The camera's own size"; // a network camera's stream as it comes
    }
    return QString("%1 x %2").arg(cx).arg(cy);
}

QVariant GuidData(const GUID& guid) {
    return QByteArray(reinterpret_cast<const char*>(&guid), sizeof(GUID));
}

GUID DataGuid(const QVariant& data) {
    GUID guid = MEDIASUBTYPE_RGB24;
    const QByteArray bytes = data.toByteArray();
    if (bytes.size() == static_cast<int>(sizeof(GUID))) {
        std::memcpy(&guid, bytes.constData(), sizeof(GUID));
    }
    return guid;
}

// Selects the item with the data, adding it (with text) when it is not listed.
void SelectOrAdd(QComboBox* combo, const QVariant& data, const QString& text) {
    int index = combo->findData(data);
    if (index < 0) {
        combo->addItem(text, data);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

// The device list's entry for a network camera or a video file, whose name the box below makes.
const QString kNetworkEntry = QStringLiteral("<network camera or video file>");

} // namespace

CPropVideoDlg::CPropVideoDlg(CTavrixDocData& data, int32_t cameraId, QWidget* parent, ISnapshotSource* live)
    : CCameraPage(data, cameraId, parent) {
    const CCamera& camera = Camera();
    m_device = new QComboBox(this);
    for (const auto& [displayName, friendlyName] : CDxDeviceMgrImpl::Instance().GetDevices()) {
        m_device->addItem(QString::fromStdString(friendlyName), QString::fromStdString(displayName));
        m_device->setItemData(m_device->count() - 1, QString::fromStdString(displayName), Qt::ToolTipRole);
    }
    m_device->addItem("Network camera or video file", kNetworkEntry);
    m_network = new CNetworkCameraBox(this);
    const QString stored = QString::fromStdString(camera.m_videoDeviceDN);
    if (CNetworkCameraBox::IsNetworkName(stored)) {
        m_network->SetDisplayName(stored); // never listed as it is: it may hold a password
        m_device->setCurrentIndex(m_device->findData(kNetworkEntry));
    } else if (!camera.m_videoDeviceDN.empty()) {
        SelectOrAdd(m_device, QString::fromStdString(camera.m_videoDeviceDN),
                    QString("<not present> %1").arg(QString::fromStdString(camera.m_videoDeviceDN)));
    }
    m_deviceProperties = new QPushButton("Device &properties...", this);
    connect(m_deviceProperties, &QPushButton::clicked, this, &CPropVideoDlg::ShowDeviceProperties);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_detectRow = new QWidget(this);
    m_detect = new QLineEdit(m_detectRow);
    m_detect->setPlaceholderText("Empty: detect on the stream above");
    m_detect->setToolTip("A second stream of the camera (often its small sub-stream) on which motion is "
                         "detected, e.g. rtsp://user:password@camera/sub; the stream above is shown and "
                         "recorded");
    m_detectShown = QString::fromStdString(MaskPasswords(camera.m_detectDeviceDN));
    m_detect->setText(m_detectShown);
    auto* detectForm = new QFormLayout(m_detectRow);
    detectForm->setContentsMargins(0, 0, 0, 0);
    detectForm->addRow("Detect motion on st&ream:", m_detect);
    m_decoder = new QLabel(this);
    m_decoder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (live != nullptr && CNetworkCameraBox::IsNetworkName(stored)) {
        m_runningDecoder = live->LiveDecoder(cameraId);
    }

    m_subtype = new QComboBox(this);
    m_size = new QComboBox(this);
    m_fps = new CFrameRateBox(this);

    m_hasCrossbar = new QCheckBox("Route the capture card's video &input:", this);
    m_videoInput = new QComboBox(this);
    m_hasTuner = new QCheckBox("Use the TV &tuner", this);
    m_tvFormat = new QComboBox(this);
    m_channel = new QSpinBox(this);
    m_countryCode = new QSpinBox(this);
    m_countryCode->setRange(0, 9999);
    m_inputType = new QComboBox(this);
    m_inputType->addItem("Cable", 0);
    m_inputType->addItem("Antenna", 1);
    m_inputConnection = new QSpinBox(this);

    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(m_device, 1);
    deviceRow->addWidget(m_deviceProperties);
    auto* deviceForm = new QFormLayout;
    FormRows::AddRow(deviceForm, "Capture &device:", deviceRow, m_device);
    deviceForm->addRow(m_status);
    deviceForm->addRow(m_decoder);

    auto* formatGroup = new QGroupBox("Capture format", this);
    auto* formatForm = new QFormLayout(formatGroup);
    formatForm->addRow("&Media subtype:", m_subtype);
    formatForm->addRow("Frame &size:", m_size);
    formatForm->addRow("&Frame rate:", m_fps);

    auto* cardGroup = new QGroupBox("Capture card", this);
    auto* cardForm = new QFormLayout(cardGroup);
    cardForm->addRow(m_hasCrossbar, m_videoInput);
    cardForm->addRow(m_hasTuner);
    cardForm->addRow("TV &standard:", m_tvFormat);
    cardForm->addRow("&Channel:", m_channel);
    cardForm->addRow("C&ountry code:", m_countryCode);
    cardForm->addRow("Input t&ype:", m_inputType);
    cardForm->addRow("Input &connection:", m_inputConnection);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(deviceForm);
    layout->addWidget(m_network);
    layout->addWidget(m_detectRow);
    layout->addWidget(formatGroup);
    layout->addWidget(cardGroup);
    layout->addStretch(1);

    FillFormats(true);
    connect(m_device, &QComboBox::currentIndexChanged, this, &CPropVideoDlg::OnDeviceChanged);
    connect(m_network, &CNetworkCameraBox::TestFinished, this, &CPropVideoDlg::OfferStreamSize);
    OnDeviceChanged();
}

bool CPropVideoDlg::IsNetworkChosen() const {
    return m_device->currentData().toString() == kNetworkEntry;
}

QString CPropVideoDlg::CurrentDevice() const {
    return IsNetworkChosen() ? m_network->DisplayName() : m_device->currentData().toString();
}

void CPropVideoDlg::OnDeviceChanged() {
    m_caps.reset();
    m_capsDevice.clear();
    const QString device = CurrentDevice();
    m_deviceProperties->setEnabled(CDevicePropertyDlg::Supports(device.toStdString()));
    m_network->setVisible(IsNetworkChosen());
    m_detectRow->setVisible(IsNetworkChosen());
    // What the running stream goes through; a local device chosen instead has no decoder of ours.
    m_decoder->setText(m_runningDecoder.isEmpty() ? QString() : "Decoder: " + m_runningDecoder);
    m_decoder->setVisible(IsNetworkChosen() && !m_runningDecoder.isEmpty());
    if (IsNetworkChosen()) {
        // A network camera's formats are its stream's: "Test" shows them; the stored size and rate
        // stay as they are.
        m_status->clear();
        FillFormats(true);
        m_fps->SetUnknownBestText("The stream's own rate");
        const QSize own(0, 0);
        if (m_size->findData(own) < 0) {
            m_size->insertItem(0, SizeText(0, 0), own);
        }
        // Sizes a stream is commonly watched at; the picture is scaled to the one chosen.
        for (const QSize common :
             {QSize(320, 240), QSize(640, 360), QSize(640, 480), QSize(1280, 720), QSize(1920, 1080)}) {
            if (m_size->findData(common) < 0) {
                m_size->addItem(SizeText(common.width(), common.height()), common);
            }
        }
        if (!CNetworkCameraBox::IsNetworkName(QString::fromStdString(Camera().m_videoDeviceDN))) {
            // A camera becoming a network camera starts at the stream's own size and rate.
            m_size->setCurrentIndex(m_size->findData(own));
            m_fps->ChooseBest();
        }
        emit CapsFinished();
        return;
    }
    if (device.isEmpty()) {
        m_status->setText("No capture device is chosen.");
        emit CapsFinished();
        return;
    }
    m_fps->SetUnknownBestText("Best the device offers");
    m_status->setText("Reading the formats of the device...");
    BackgroundTask::Run(
        this,
        [device]() -> std::pair<std::optional<CVideoDeviceCaps>, QString> {
            try {
                return {CDxDeviceMgrImpl::Instance().GetVideoDeviceCaps(device.toStdString()), QString()};
            } catch (const CBaseException& e) {
                return {std::nullopt, QString::fromStdString(e.GetMessage())};
            } catch (const std::exception& e) {
                return {std::nullopt, QString::fromUtf8(e.what())};
            }
        },
        [device](CPropVideoDlg& page, std::pair<std::optional<CVideoDeviceCaps>, QString> result) {
            page.OnCaps(device, std::move(result.first), result.second);
        });
}

void CPropVideoDlg::OnCaps(const QString& deviceName, std::optional<CVideoDeviceCaps> caps,
                           const QString& error) {
    if (deviceName != CurrentDevice()) {
        return; // the user has chosen another device meanwhile
    }
    if (!caps) {
        m_status->setText(QString("The formats of the device cannot be read: %1").arg(error));
        emit CapsFinished();
        return;
    }
    m_caps = std::move(caps);
    m_capsDevice = deviceName;
    m_status->clear();
    // The stored format is kept for the stored device; another device starts from its own.
    FillFormats(deviceName.toStdString() == Camera().m_videoDeviceDN);
    emit CapsFinished();
}

void CPropVideoDlg::FillFormats(bool keepStored) {
    const CCamera& camera = Camera();
    const GUID subtype =
        keepStored || m_subtype->count() == 0 ? camera.m_mediaSubtype : DataGuid(m_subtype->currentData());
    const QSize size = keepStored || m_size->count() == 0 ? QSize(camera.m_videoSizeCx, camera.m_videoSizeCy)
                                                          : m_size->currentData().toSize();
    const int32_t fps = keepStored ? camera.m_fps : m_fps->StoredRate();

    m_subtype->clear();
    m_size->clear();
    m_videoInput->clear();
    m_tvFormat->clear();
    if (m_caps) {
        for (const GUID& offered : m_caps->subtypes) {
            m_subtype->addItem(QString::fromStdString(GetMediaSubtypeName(offered)), GuidData(offered));
        }
        for (const CVideoSize& offered : m_caps->sizes) {
            m_size->addItem(SizeText(offered.cx, offered.cy), QSize(offered.cx, offered.cy));
        }
        for (int32_t pin = 0; pin < m_caps->crossbarInputCount; ++pin) {
            const int32_t type = m_caps->inputTypes[static_cast<size_t>(pin)];
            m_videoInput->addItem(QString("%1: %2").arg(pin).arg(QString::fromStdString(
                                      CDxDeviceMgrImpl::GetPhysicalConnectorName(type))),
                                  pin);
        }
        for (const auto& [name, value] : CDxDeviceMgrImpl::GetTVStandards(m_caps->tunerTVFormats)) {
            m_tvFormat->addItem(QString::fromStdString(name), static_cast<int>(value));
        }
    }
    const bool fromDevice = m_caps && !keepStored;
    // The stored (or previous) choice when the device offers it; otherwise the device's first.
    if (m_subtype->findData(GuidData(subtype)) >= 0 || !fromDevice || m_subtype->count() == 0) {
        SelectOrAdd(m_subtype, GuidData(subtype), QString::fromStdString(GetMediaSubtypeName(subtype)));
    }
    if (m_size->findData(size) >= 0 || !fromDevice || m_size->count() == 0) {
        SelectOrAdd(m_size, size, SizeText(size.width(), size.height()));
    }
    const int32_t minFps = m_caps && m_caps->minFPS > 0 ? m_caps->minFPS : 1;
    const int32_t maxFps =
        m_caps && m_caps->maxFPS >= minFps ? m_caps->maxFPS : CFrameRateBox::kBestStored - 1;
    m_fps->SetRates(minFps, maxFps, m_caps ? m_caps->maxFPS : 0);
    // Another device starts within its own rates; the stored rate is kept as it is.
    const bool bestRate = fps <= 0 || fps >= CFrameRateBox::kBestStored;
    m_fps->SetStoredRate(fromDevice && !bestRate ? std::clamp(fps, minFps, maxFps) : fps);
    m_fps->setToolTip(m_caps ? QString("The device offers %1 to %2 frames a second; \"Best\" takes the "
                                       "highest it offers at the chosen size.")
                                   .arg(minFps)
                                   .arg(maxFps)
                             : QString());

    // Capture card: the stored values stay listed whatever the device says.
    m_hasCrossbar->setChecked(camera.m_hasCrossbar);
    SelectOrAdd(m_videoInput, camera.m_videoInputPin, QString::number(camera.m_videoInputPin));
    m_hasTuner->setChecked(camera.m_hasTuner);
    SelectOrAdd(m_tvFormat, camera.m_tvFormat, QString("Standard %1").arg(camera.m_tvFormat));
    const int32_t channelMin = m_caps && m_caps->hasTuner ? m_caps->tunerChannelMin : 0;
    const int32_t channelMax = m_caps && m_caps->hasTuner ? m_caps->tunerChannelMax : 9999;
    m_channel->setRange(std::min(channelMin, camera.m_channel), std::max(channelMax, camera.m_channel));
    m_channel->setValue(camera.m_channel);
    m_countryCode->setValue(camera.m_countryCode);
    SelectOrAdd(m_inputType, camera.m_inputType, QString::number(camera.m_inputType));
    const int32_t connections =
        m_caps && m_caps->tunerInputConnections > 0 ? m_caps->tunerInputConnections : 1;
    m_inputConnection->setRange(0, std::max(connections - 1, camera.m_inputConnection));
    m_inputConnection->setValue(camera.m_inputConnection);
    const bool crossbar = (m_caps && m_caps->hasCrossbar) || camera.m_hasCrossbar;
    const bool tuner = (m_caps && m_caps->hasTuner) || camera.m_hasTuner;
    m_hasCrossbar->setEnabled(crossbar);
    m_videoInput->setEnabled(crossbar);
    for (QWidget* field : {static_cast<QWidget*>(m_hasTuner), static_cast<QWidget*>(m_tvFormat),
                           static_cast<QWidget*>(m_channel), static_cast<QWidget*>(m_countryCode),
                           static_cast<QWidget*>(m_inputType), static_cast<QWidget*>(m_inputConnection)}) {
        field->setEnabled(tuner);
    }
}

void CPropVideoDlg::OfferStreamSize() {
    // The size a tested stream has is offered for watching it, unless it is listed already.
    const CStreamProbeResult* result = m_network->LastResult();
    if (result == nullptr || !result->IsOk() || result->width <= 0 || result->height <= 0) {
        return;
    }
    const QSize size(result->width, result->height);
    if (m_size->findData(size) < 0) {
        m_size->addItem(SizeText(size.width(), size.height()) + " (the camera's)", size);
    }
}

void CPropVideoDlg::ShowDeviceProperties() {
    CDevicePropertyDlg dialog(CurrentDevice().toStdString(), m_device->currentText(), this);
    dialog.exec();
}

bool CPropVideoDlg::Validate(QString& message) {
    if (IsNetworkChosen()) {
        message = m_network->Problem();
        const QString detect = m_detect->text().trimmed();
        if (message.isEmpty() && !detect.isEmpty() && detect != m_detectShown &&
            !CNetworkCameraBox::IsNetworkName(detect)) {
            message =
                "The detection stream must be an rtsp://, rtsps://, http://, https:// or file: address.";
        }
        return message.isEmpty();
    }
    if (CurrentDevice().isEmpty()) {
        message = "Please choose a capture device.";
        return false;
    }
    return true;
}

void CPropVideoDlg::Store() {
    CCamera& camera = Camera();
    camera.m_videoDeviceDN = CurrentDevice().toStdString();
    const QString detect = m_detect->text().trimmed();
    if (!IsNetworkChosen() || detect.isEmpty()) {
        camera.m_detectDeviceDN.clear();
    } else if (detect != m_detectShown) {
        camera.m_detectDeviceDN = detect.toStdString(); // unchanged text keeps the stored name
    }
    camera.m_mediaSubtype = DataGuid(m_subtype->currentData());
    const QSize size = m_size->currentData().toSize();
    if ((size.width() > 0 && size.height() > 0) || (IsNetworkChosen() && size == QSize(0, 0))) {
        camera.m_videoSizeCx = size.width();
        camera.m_videoSizeCy = size.height();
    }
    camera.m_fps = m_fps->StoredRate();
    camera.m_hasCrossbar = m_hasCrossbar->isChecked();
    camera.m_videoInputPin = m_videoInput->currentData().toInt();
    camera.m_hasTuner = m_hasTuner->isChecked();
    camera.m_tvFormat = m_tvFormat->currentData().toInt();
    camera.m_channel = m_channel->value();
    camera.m_countryCode = m_countryCode->value();
    camera.m_inputType = m_inputType->currentData().toInt();
    camera.m_inputConnection = m_inputConnection->value();
}
