#pragma once
// A document as JSON, the readable form headless users configure by: the global settings, every
// camera with every stored key, the schedules with their rules, the event action chains with their
// actions and every property, and each camera's area mask as a PNG data URL.
//
//   {"format": "tavrix-document", "version": 1,
//    "global": {"ActivateAtStartup": false, "CommonFilePath": "/srv/recordings"},
//    "cameras": [{"id": 0, "CamName": "Porch", ..., "VideoSize.cx": 640, "AreaMaskImage": null}],
//    "schedules": [{"id": 0, "ScheduleName": "Nights", "rules": [{"ValidDoW": true, "DoW": 127, ...}]}],
//    "chains": [{"id": 0, "ChainName": "Mail", "actions": [{"type": "Send Mail", "properties": {...}}]}]}
//
// Member names are the stored keys' names (what "tavrix doc show" lists after the element's prefix);
// flags are JSON booleans, the media subtype a GUID text, compressor state hexadecimal bytes. The
// members come from the classes' own Store and Load, so a key added to a camera or a rule appears
// here and in the schema without further work.
//
// Passwords (action properties of the password kind, text keys named like a password, the password
// of a URL "scheme://user:password@host") are exported as "********" unless asked for. An import
// refuses "********" where a password belongs: it stands for a password left out, never for one.
//
// The import checks the JSON against Schema() first (types, the ranges of SettingRanges, unknown
// members), then what a schema cannot say (unique ids, schedules and chains that cameras name,
// masks that are PNG pictures); every problem names its JSON path. Members left out take the values
// of a new camera, rule or action.
//
// Plain functions: any thread; they touch no open document.

#include "persistence/SecretText.h"
#include "persistence/TavrixDoc.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace DocumentJson {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "tavrix-document";
constexpr int kVersion = 1;
constexpr const char* kSecretMask = SecretText::kMask;
// The file the schema is installed as, under share/tavrix/.
constexpr const char* kSchemaFileName = "tavrix-document.schema.json";

// The JSON Schema of the format.
const Json& Schema();
Json Export(const CTavrixDocData& data, bool withSecrets);
// Fills data from json; the problems ("$.cameras[1].FPS: ...") when it cannot, data then untouched.
std::vector<std::string> Import(const Json& json, CTavrixDocData& data);

} // namespace DocumentJson
