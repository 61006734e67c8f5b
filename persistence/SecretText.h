#pragma once
// Passwords in texts that leave the program (the JSON export of a document, the journal): which
// names hold one, and the password part of URLs ("rtsp://user:password@host/..."), replaced by
// "********".
//
// Plain functions: any thread.

#include <string>

namespace SecretText {

constexpr const char* kMask = "********";

// True for a key or property name that holds a password ("Password", "SMTPPass", "ApiToken", ...).
bool IsSecretName(const std::string& name);
// The text with the password of every "scheme://user:password@" replaced by kMask.
std::string MaskUrlPasswords(const std::string& text);
// True when the text holds a URL whose password is kMask.
bool HasMaskedUrlPassword(const std::string& text);

} // namespace SecretText
