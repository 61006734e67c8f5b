// The JSON form of a document: what a document holds must come back row for row after an export
// and an import, passwords must not leave the document unless asked for, and every wrong value of
// a hand-written file must be refused with the JSON path that names it.

#include "persistence/DocumentJson.h"

#include "actions/CSEventActionFactory.h"
#include "persistence/DocumentJsonFields.h"
#include "persistence/JsonSchema.h"
#include "persistence/MaskPng.h"
#include "persistence/SettingRanges.h"

#include "RichDocument.h"
#include "TempDirFixture.h"

#include <gmock/gmock.h>
#include <png.h>

#include <cstring>
#include <functional>

namespace {

using DocumentJson::Json;
using ::testing::HasSubstr;

class DocumentJsonTest : public TempDirFixture {
protected:
    void SetUp() override {
        TempDirFixture::SetUp();
        SetErrorDisplay(&m_display);
    }
    void TearDown() override {
        SetErrorDisplay(nullptr);
        TempDirFixture::TearDown();
    }
    // Saves data as a new document file and returns its path.
    std::string Save(const CTavrixDocData& data, const std::string& name) {
        CTavrixDoc doc;
        doc.SetData(data);
        EXPECT_TRUE(doc.OnSaveDocumentAs(Path(name))) << ::testing::PrintToString(m_display.messages);
        return Path(name);
    }
    CTavrixDocData Load(const std::string& path) {
        CTavrixDoc doc;
        EXPECT_TRUE(doc.OnOpenDocument(path));
        return doc.GetData();
    }
    // The problems of importing json; data is the imported document when there are none.
    std::vector<std::string> Import(const Json& json, CTavrixDocData* data = nullptr) {
        CTavrixDocData imported;
        auto problems = DocumentJson::Import(json, imported);
        if (data != nullptr) {
            *data = std::move(imported);
        }
        return problems;
    }
    Json RichJson() { return DocumentJson::Export(richdoc::Make(Path("records")), true); }

    RecordingDisplay m_display;
};

TEST_F(DocumentJsonTest, ExportImportExportGivesTheSameRowsAndTheSameText) {
    const std::string original = Save(richdoc::Make(Path("records")), "original.tvrx");
    const Json exported = DocumentJson::Export(Load(original), true);

    CTavrixDocData imported;
    ASSERT_THAT(Import(Json::parse(exported.dump()), &imported), ::testing::IsEmpty());
    const std::string copy = Save(imported, "copy.tvrx");

    EXPECT_EQ(richdoc::Rows(copy), richdoc::Rows(original));
    EXPECT_EQ(DocumentJson::Export(Load(copy), true).dump(2), exported.dump(2));
    // The parts the format promises are there, readable.
    EXPECT_EQ(exported["cameras"][0]["CamName"], "Porch");
    EXPECT_EQ(exported["cameras"][0]["VideoSize.cx"], 64);
    EXPECT_EQ(exported["cameras"][0]["AreaMaskEnabled"], true);
    EXPECT_EQ(exported["cameras"][0]["CompressorData.RawData"], "0001feff");
    EXPECT_THAT(exported["cameras"][0]["AreaMaskImage"].get<std::string>(),
                ::testing::StartsWith("data:image/png;base64,"));
    EXPECT_TRUE(exported["cameras"][1]["AreaMaskImage"].is_null());
    EXPECT_EQ(exported["schedules"][0]["rules"][1]["TillHour"], 22);
    EXPECT_EQ(exported["chains"][0]["actions"].size(), 5u);
    EXPECT_EQ(exported["chains"][0]["actions"][1]["type"], "Send Mail");
    EXPECT_EQ(exported["chains"][0]["actions"][1]["properties"]["AttachFile"], true);
    EXPECT_EQ(exported["chains"][0]["actions"][1]["properties"]["SMTPPort"], 587);
}

TEST_F(DocumentJsonTest, ANewDocumentOfTheDesktopRoundTripsToTheSameRows) {
    const std::string path = Path("new.tvrx");
    {
        CTavrixDoc doc;
        ASSERT_TRUE(doc.OnNewDocument(path));
        doc.Edit([](CTavrixDocData& data) {
            data.AddSchedule();
            data.AddChain();
        });
        ASSERT_TRUE(doc.OnSaveDocument());
    }
    CTavrixDocData imported;
    ASSERT_THAT(Import(DocumentJson::Export(Load(path), false), &imported), ::testing::IsEmpty());
    EXPECT_EQ(richdoc::Rows(Save(imported, "copy.tvrx")), richdoc::Rows(path));
}

// The detection stream of a network camera: in the schema, exported with its password masked as
// the main stream's is, the mask refused on import, and the whole name back with the secrets.
TEST_F(DocumentJsonTest, TheDetectionStreamTravelsWithItsPasswordMaskedLikeTheMainStreams) {
    EXPECT_TRUE(DocumentJson::Schema()["$defs"]["camera"]["properties"].contains("DetectDeviceDN"));
    CTavrixDocData data = richdoc::Make(Path("records"));
    data.m_cameras.Find(1)->m_detectDeviceDN = "rtsp://admin:SubStr3am@192.0.2.7/sub";
    const Json masked = DocumentJson::Export(data, false);
    EXPECT_EQ(masked["cameras"][1]["DetectDeviceDN"], "rtsp://admin:********@192.0.2.7/sub");
    EXPECT_EQ(masked.dump().find("SubStr3am"), std::string::npos);
    EXPECT_THAT(Import(masked), ::testing::Contains(HasSubstr("$.cameras[1].DetectDeviceDN: \"********\"")));

    CTavrixDocData imported;
    ASSERT_THAT(Import(DocumentJson::Export(data, true), &imported), ::testing::IsEmpty());
    EXPECT_EQ(imported.m_cameras.Find(1)->m_detectDeviceDN, "rtsp://admin:SubStr3am@192.0.2.7/sub");
}

TEST_F(DocumentJsonTest, PasswordsAreMaskedUnlessAskedForAndTheMaskIsNeverStoredAsOne) {
    const Json masked = DocumentJson::Export(richdoc::Make(Path("records")), false);
    const std::string text = masked.dump();
    for (const char* secret : {richdoc::kMailPassword, richdoc::kFtpPassword, richdoc::kUrlPassword}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(masked["chains"][0]["actions"][1]["properties"]["SMTPPass"], "********");
    EXPECT_EQ(masked["chains"][0]["actions"][2]["properties"]["FTPPass"], "********");
    EXPECT_EQ(masked["cameras"][1]["VideoDeviceDN"], "rtsp://admin:********@192.0.2.7/stream");
    // The user name and everything else stay readable.
    EXPECT_EQ(masked["chains"][0]["actions"][1]["properties"]["SMTPUser"], "porch");

    EXPECT_THAT(
        Import(masked),
        ::testing::ElementsAre(HasSubstr("$.cameras[1].VideoDeviceDN: \"********\" stands for a password"),
                               HasSubstr("$.chains[0].actions[1].properties.SMTPPass: \"********\""),
                               HasSubstr("$.chains[0].actions[2].properties.FTPPass: \"********\"")));

    // An empty password is no secret: it stays empty and imports.
    CTavrixDocData data = richdoc::Make(Path("records"));
    data.m_chains.Find(0)->GetAction(1)->SetStringProp("SMTPPass", "");
    data.m_chains.Find(0)->GetAction(2)->SetStringProp("FTPPass", "");
    data.m_cameras.Find(1)->m_videoDeviceDN = "v4l2:/dev/video0";
    const Json withoutPasswords = DocumentJson::Export(data, false);
    EXPECT_EQ(withoutPasswords["chains"][0]["actions"][1]["properties"]["SMTPPass"], "");
    EXPECT_THAT(Import(withoutPasswords), ::testing::IsEmpty());
}

TEST_F(DocumentJsonTest, SecretNamesAndUrlPasswordsAreRecognised) {
    for (const char* name :
         {"SMTPPass", "FTPPass", "Password", "camera_password", "ApiToken", "ClientSecret"}) {
        EXPECT_TRUE(SecretText::IsSecretName(name)) << name;
    }
    for (const char* name : {"FTPPassive", "CamName", "SMTPUser", "Passage.x"}) {
        EXPECT_FALSE(SecretText::IsSecretName(name)) << name;
    }
    EXPECT_EQ(SecretText::MaskUrlPasswords("a rtsp://u:p@h/x and http://v:w@k:80/ end"),
              "a rtsp://u:********@h/x and http://v:********@k:80/ end");
    EXPECT_EQ(SecretText::MaskUrlPasswords("rtsp://host:554/path?user=a@b"), "rtsp://host:554/path?user=a@b");
    EXPECT_EQ(SecretText::MaskUrlPasswords("rtsp://onlyuser@host/"), "rtsp://onlyuser@host/");
    EXPECT_TRUE(SecretText::HasMaskedUrlPassword("rtsp://u:********@h/"));
    EXPECT_FALSE(SecretText::HasMaskedUrlPassword("rtsp://u:x********@h/"));
}

// One wrong value each, and the line that must name it.
struct CWrongValue {
    const char* what;
    std::function<void(Json&)> change;
    const char* problem;
};

TEST_F(DocumentJsonTest, WrongValuesAreRefusedWithTheirJsonPath) {
    const std::vector<CWrongValue> cases = {
        {"slider above its range", [](Json& j) { j["cameras"][1]["MotionShortTermPixelCount"] = 1001; },
         "$.cameras[1].MotionShortTermPixelCount: 1001 is out of range: must be from 0 to 1000 (pixels)"},
        {"frame rate 0", [](Json& j) { j["cameras"][0]["FPS"] = 0; }, "$.cameras[0].FPS: 0 is out of range"},
        {"beyond 32 bits", [](Json& j) { j["cameras"][0]["ViewMode"] = 4294967296LL; },
         "$.cameras[0].ViewMode: 4294967296 is out of range"},
        {"text for a number", [](Json& j) { j["cameras"][0]["FPS"] = "15"; },
         "$.cameras[0].FPS: must be an integer, not \"15\""},
        {"fraction", [](Json& j) { j["cameras"][0]["FPS"] = 15.5; }, "$.cameras[0].FPS: must be an integer"},
        {"number for a flag", [](Json& j) { j["cameras"][0]["AreaMaskEnabled"] = 1; },
         "$.cameras[0].AreaMaskEnabled: must be a boolean"},
        {"dotted member", [](Json& j) { j["cameras"][0]["VideoSize.cy"] = 20000; },
         "$.cameras[0]['VideoSize.cy']: 20000 is out of range: must be from 0 to 16384"},
        {"unknown member", [](Json& j) { j["cameras"][0]["Colour"] = "red"; },
         "$.cameras[0].Colour: unknown member"},
        {"missing id", [](Json& j) { j["cameras"][1].erase("id"); },
         "$.cameras[1]: the member \"id\" is missing"},
        {"duplicate id", [](Json& j) { j["cameras"][1]["id"] = 0; },
         "$.cameras[1].id: the id 0 is taken by $.cameras[0]"},
        {"schedule named by no one", [](Json& j) { j["cameras"][1]["TimeScheduleId"] = 9; },
         "$.cameras[1].TimeScheduleId: no schedule has the id 9"},
        {"chain named by no one", [](Json& j) { j["cameras"][0]["EOEvent"] = 5; },
         "$.cameras[0].EOEvent: no chain has the id 5"},
        {"rule hour 24", [](Json& j) { j["schedules"][0]["rules"][1]["FromHour"] = 24; },
         "$.schedules[0].rules[1].FromHour: 24 is out of range: must be from 0 to 23"},
        {"days of the week", [](Json& j) { j["schedules"][0]["rules"][0]["DoW"] = 128; },
         "$.schedules[0].rules[0].DoW: 128 is out of range"},
        {"unknown action", [](Json& j) { j["chains"][0]["actions"][0]["type"] = "Send Fax"; },
         "$.chains[0].actions[0].type: must be one of \"Play Sound\""},
        {"property of another action",
         [](Json& j) { j["chains"][0]["actions"][0]["properties"]["SMTPPort"] = 25; },
         "$.chains[0].actions[0].properties.SMTPPort: unknown member"},
        {"property of the wrong kind",
         [](Json& j) { j["chains"][0]["actions"][1]["properties"]["SMTPPort"] = "25"; },
         "$.chains[0].actions[1].properties.SMTPPort: must be an integer"},
        {"mask that is no PNG",
         [](Json& j) { j["cameras"][0]["AreaMaskImage"] = "data:image/png;base64,AAAA"; },
         "$.cameras[0].AreaMaskImage: not a readable PNG picture"},
        {"mask of another kind", [](Json& j) { j["cameras"][0]["AreaMaskImage"] = "mask.png"; },
         "$.cameras[0].AreaMaskImage: \"mask.png\" must be a PNG picture as a data URL"},
        {"odd hexadecimal", [](Json& j) { j["cameras"][0]["CompressorData.RawData"] = "abc"; },
         "$.cameras[0]['CompressorData.RawData']: must be bytes in hexadecimal"},
        {"no GUID", [](Json& j) { j["cameras"][0]["MediaSubtype"] = "{1234}"; },
         "$.cameras[0].MediaSubtype: \"{1234}\" must be a GUID"},
        {"empty record folder", [](Json& j) { j["global"]["CommonFilePath"] = ""; },
         "$.global.CommonFilePath: must not be empty"},
        {"relative record folder", [](Json& j) { j["global"]["CommonFilePath"] = "recordings"; },
         "$.global.CommonFilePath: Please choose the record folder with its full path."},
        {"camera without a name", [](Json& j) { j["cameras"][1]["CamName"] = "  "; },
         "$.cameras[1].CamName: Please enter a name for the camera."},
        {"no file name template", [](Json& j) { j["cameras"][0]["FileNameTemplate"] = ""; },
         "$.cameras[0].FileNameTemplate: Please enter a file name template."},
        {"schedule without a name", [](Json& j) { j["schedules"][1]["ScheduleName"] = ""; },
         "$.schedules[1].ScheduleName: Please give every schedule a name."},
        {"chain without a name", [](Json& j) { j["chains"][1]["ChainName"] = " "; },
         "$.chains[1].ChainName: Please give every action chain a name."},
        {"rule ending where it starts",
         [](Json& j) {
             Json& rule = j["schedules"][0]["rules"][1];
             rule["TillHour"] = rule["FromHour"];
             rule["TillMinute"] = rule["FromMinute"];
         },
         "$.schedules[0].rules[1]: From Time must not be equal to Till Time."},
        {"empty rule",
         [](Json& j) {
             j["schedules"][0]["rules"][0] = {{"DoW", 0}, {"ValidTime", false}};
         },
         "$.schedules[0].rules[0]: Empty entries are not allowed."},
        {"other format", [](Json& j) { j["format"] = "something"; }, "$.format: must be \"tavrix-document\""},
        {"newer version", [](Json& j) { j["version"] = 2; }, "$.version: must be 1, not 2"},
        {"no object", [](Json& j) { j = Json::array(); }, "$: must be an object, not []"},
        {"cameras no list", [](Json& j) { j["cameras"] = Json::object(); }, "$.cameras: must be an array"},
    };
    for (const CWrongValue& wrong : cases) {
        Json json = RichJson();
        wrong.change(json);
        CTavrixDocData data = richdoc::Make(Path("untouched"));
        const auto problems = DocumentJson::Import(json, data);
        ASSERT_FALSE(problems.empty()) << wrong.what;
        EXPECT_THAT(problems[0], HasSubstr(wrong.problem)) << wrong.what;
        EXPECT_EQ(data.m_commonFilePath, Path("untouched"))
            << wrong.what << ": a refused import changes nothing";
    }
}

TEST_F(DocumentJsonTest, EveryWrongValueIsNamedNotOnlyTheFirst) {
    Json json = RichJson();
    json["cameras"][0]["FPS"] = 0;
    json["cameras"][1]["MotionGreyLevel"] = -1;
    json["schedules"][0]["rules"][0]["TillMinute"] = 60;
    EXPECT_THAT(Import(json), ::testing::ElementsAre(HasSubstr("$.cameras[0].FPS"),
                                                     HasSubstr("$.cameras[1].MotionGreyLevel"),
                                                     HasSubstr("$.schedules[0].rules[0].TillMinute")));
}

TEST_F(DocumentJsonTest, MembersLeftOutTakeTheValuesOfANewCameraRuleAndAction) {
    const Json json = Json::parse(R"({"format": "tavrix-document", "version": 1,
        "cameras": [{"id": 4, "CamName": "Porch", "VideoDeviceDN": "test:ball"}],
        "schedules": [{"id": 2, "rules": [{"FromHour": 8}]}],
        "chains": [{"id": 3, "actions": [{"type": "Send Mail", "properties": {"Recipient": "me@example.org"}}]}]})");
    CTavrixDocData data;
    ASSERT_THAT(Import(json, &data), ::testing::IsEmpty());
    ASSERT_NE(data.m_cameras.Find(4), nullptr);
    CCamera expected;
    expected.SetId(4);
    expected.m_camName = "Porch";
    expected.m_videoDeviceDN = "test:ball";
    EXPECT_TRUE(*data.m_cameras.Find(4) == expected);
    EXPECT_EQ(data.m_cameras.GetNextId(), 5) << "as after opening a saved file";
    ASSERT_EQ(data.m_schedules.Find(2)->GetEntryCount(), 1u);
    EXPECT_EQ(data.m_schedules.Find(2)->GetEntry(0)->FromHour, 8);
    EXPECT_EQ(data.m_schedules.Find(2)->GetEntry(0)->TillHour, CTimeScheduleEntry().TillHour);
    const CSEventAction* mail = data.m_chains.Find(3)->GetAction(0);
    EXPECT_EQ(mail->GetStringProp("Recipient"), "me@example.org");
    EXPECT_EQ(mail->GetIntegerProps(), CSEventActionFactory::Instance().Create(2)->GetIntegerProps());
    EXPECT_EQ(data.m_commonFilePath, CTavrixDocData::DefaultRecordPath());
    // Names left out are those the desktop gives a new camera, schedule and chain.
    EXPECT_EQ(data.m_schedules.Find(2)->GetName(), "Schedule_2");
    EXPECT_EQ(data.m_chains.Find(3)->GetName(), "EventActionChain_3");
}

// A hand-edited file may put any kind of value anywhere: every member and item of a full document
// replaced by values of other kinds is refused or taken, never a crash or an exception.
TEST_F(DocumentJsonTest, AnyValueAnywhereIsRefusedOrTakenWithoutACrash) {
    const Json rich = RichJson();
    std::vector<Json::json_pointer> pointers;
    const std::function<void(const Json&, const Json::json_pointer&)> walk =
        [&](const Json& node, const Json::json_pointer& at) {
            if (!at.empty()) {
                pointers.push_back(at);
            }
            if (node.is_object()) {
                for (const auto& [name, member] : node.items()) {
                    walk(member, at / name);
                }
            } else if (node.is_array()) {
                for (size_t i = 0; i < node.size(); ++i) {
                    walk(node[i], at / i);
                }
            }
        };
    walk(rich, Json::json_pointer());
    ASSERT_GT(pointers.size(), 150u);
    const Json replacements[] = {nullptr, "x", 2147483648LL, Json::object()};
    size_t refused = 0;
    for (const auto& pointer : pointers) {
        for (const Json& replacement : replacements) {
            Json changed = rich;
            changed[pointer] = replacement;
            CTavrixDocData data;
            std::vector<std::string> problems;
            ASSERT_NO_THROW(problems = DocumentJson::Import(changed, data)) << pointer.to_string();
            refused += problems.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(refused, pointers.size() * 2) << "most of these are wrong";
}

// The schema is what the import checks: it must hold the dialogs' ranges and every stored field.
TEST_F(DocumentJsonTest, TheSchemaHoldsEveryStoredFieldWithTheDialogsRanges) {
    const Json& schema = DocumentJson::Schema();
    const Json& camera = schema["$defs"]["camera"]["properties"];
    for (const auto& field : DocumentJsonFields::CameraFields()) {
        ASSERT_TRUE(camera.contains(field.name)) << field.name;
        if (const auto range = SettingRanges::ForCameraField(field.name)) {
            EXPECT_EQ(camera[field.name]["minimum"], range->minimum) << field.name;
            EXPECT_EQ(camera[field.name]["maximum"], range->maximum) << field.name;
        }
    }
    EXPECT_EQ(camera.size(), DocumentJsonFields::CameraFields().size() + 1) << "the fields and the id";
    const Json& rule = schema["$defs"]["rule"]["properties"];
    for (const auto& field : DocumentJsonFields::RuleFields()) {
        ASSERT_TRUE(rule.contains(field.name)) << field.name;
        if (const auto range = SettingRanges::ForScheduleRuleField(field.name)) {
            EXPECT_EQ(rule[field.name]["minimum"], range->minimum) << field.name;
            EXPECT_EQ(rule[field.name]["maximum"], range->maximum) << field.name;
        }
    }
    // Every property of every action kind has its case.
    const std::string text = schema["$defs"]["action"].dump();
    for (const int32_t classId : DocumentJsonFields::ActionClasses()) {
        const auto action = CSEventActionFactory::Instance().Create(classId);
        EXPECT_NE(text.find("\"" + action->GetName() + "\""), std::string::npos);
        for (const CSEAPropertyRow* row = action->GetPropertyTable(); row->key != nullptr; ++row) {
            EXPECT_NE(text.find(std::string("\"") + row->key + "\""), std::string::npos) << row->key;
        }
    }
    // The validator takes the schema whole: no keyword outside what it checks.
    EXPECT_NO_THROW(CJsonSchema{schema});
}

TEST_F(DocumentJsonTest, AMaskComesBackBitForBitAndAnyPngReads) {
    CBinaryImage mask;
    mask.Create(37, 5); // a width that is no multiple of 32
    mask.Fill(false);
    mask.SetPixel(0, 0, true);
    mask.SetPixel(36, 4, true);
    mask.SetPixel(31, 2, true);
    mask.SetPixel(32, 2, true);
    CBinaryImage back;
    std::string error;
    ASSERT_TRUE(MaskPng::FromDataUrl(MaskPng::ToDataUrl(mask), back, error)) << error;
    ASSERT_EQ(back.GetWidth(), 37);
    ASSERT_EQ(back.GetHeight(), 5);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 37; ++x) {
            EXPECT_EQ(back.GetPixel(x, y), mask.GetPixel(x, y)) << x << "," << y;
        }
    }

    // A colour picture with transparency, as a paint program saves it: dark is masked, light and
    // transparent are watched.
    const uint8_t rgba[] = {10, 10, 10, 255, 250, 250, 250, 255, 0, 0, 0, 0, 200, 30, 30, 255};
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> png(1024);
    png_alloc_size_t size = png.size();
    ASSERT_NE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba, 0, nullptr), 0);
    png.resize(size);
    ASSERT_TRUE(MaskPng::Decode(png, back, error)) << error;
    EXPECT_TRUE(back.GetPixel(0, 0));
    EXPECT_FALSE(back.GetPixel(1, 0));
    EXPECT_FALSE(back.GetPixel(2, 0));
    EXPECT_TRUE(back.GetPixel(3, 0)) << "a dark red is dark";

    EXPECT_FALSE(MaskPng::FromDataUrl("data:image/png;base64,!!!!", back, error));
    EXPECT_FALSE(MaskPng::Decode({0x89, 'P', 'N', 'G'}, back, error));
}

} // namespace
