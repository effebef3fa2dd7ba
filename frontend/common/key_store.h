// The discovery key setting, as every front end reads and writes it. The key
// comes, first match wins, from
//   1. QUILLSCAN_DISCOVERY_KEY, when it is set and not empty;
//   2. the file that QUILLSCAN_DISCOVERY_KEY_FILE names, when that is set and
//      not empty: its owner's alone (no group or other permission bits);
//   3. $CREDENTIALS_DIRECTORY/discovery-key, a systemd credential
//      (LoadCredential=), when the variable is set and the file exists;
//   4. the user's settings file (~/.config/Quillscan/Quillscan.conf).
// A file named in 2 or 3 that cannot be used is refused (KeyRefused), never
// passed over for the next source. Nothing here prints or logs the key.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <variant>

namespace quillscan {

inline constexpr char kDiscoveryKeyVariable[] = "QUILLSCAN_DISCOVERY_KEY";
inline constexpr char kDiscoveryKeyFileVariable[] = "QUILLSCAN_DISCOVERY_KEY_FILE";
inline constexpr char kCredentialsDirectoryVariable[] = "CREDENTIALS_DIRECTORY";
// The credential's name, as in LoadCredential=discovery-key:/etc/quillscan/discovery-key.
inline constexpr char kDiscoveryKeyCredential[] = "discovery-key";
// A key file holds the key and at most a line end; anything longer is no key
// file.
inline constexpr int kMaxKeyFileBytes = 1024;

// No source holds a key.
struct NoKey {
    friend bool operator==(const NoKey&, const NoKey&) = default;
};
// A key file that was named but cannot be used: readable by others, not a
// regular file, a symbolic link, missing, empty or too long. `reason` is a
// sentence in lower case that names the file and what to do about it.
struct KeyRefused {
    QString reason;
    friend bool operator==(const KeyRefused&, const KeyRefused&) = default;
};
// Memory ran out while the key was read.
struct KeyUnreadable {
    friend bool operator==(const KeyUnreadable&, const KeyUnreadable&) = default;
};
// What the key store answers: the key's bytes, or why there are none. The
// holder of a key wipes it.
using KeyAnswer = std::variant<std::string, NoKey, KeyRefused, KeyUnreadable>;

// A key was read (the answer without the key itself).
struct KeyFound {
    friend bool operator==(const KeyFound&, const KeyFound&) = default;
};
// What the key store answered, as a start's explanation keeps it: the key
// itself is not kept.
using KeyOutcome = std::variant<KeyFound, NoKey, KeyRefused, KeyUnreadable>;
[[nodiscard]] KeyOutcome WithoutKey(const KeyAnswer& answer);

struct StoreKeyResult {
    bool stored = false;
    QString error;  // why the key was not stored; empty when it was
};

// Overwrites the buffer of `secret` with zeros, its size unchanged, where
// `secret` is the only holder of that buffer: a buffer that another copy
// shares is that copy's to keep, and writing to it would first make a new
// one (which is all that would be wiped). Returns whether it wiped.
bool WipeSecret(QByteArray& secret);
bool WipeSecret(QString& secret);

class KeyStore {
  public:
    // The settings file of organisation and application "Quillscan" in the
    // user's configuration directory. Nothing is read yet.
    KeyStore();
    // Another file of the same format, e.g. in a test's temporary directory.
    explicit KeyStore(QString settingsFile);

    [[nodiscard]] const QString& settingsFile() const { return settingsFile_; }

    // The key's bytes from the first source that holds one (see the top of
    // this file): the environment variable's or a file's bytes as they are
    // (a file's one line end at its end is not part of the key), the
    // stored key in the locale's 8-bit encoding; NoKey when no source
    // holds a key, KeyRefused for a named file that cannot be used. A later
    // source is read only when the earlier ones hold none, and the buffers
    // of the reads and the conversion are wiped; Qt keeps its own copy of
    // what it read from the settings file, out of reach.
    [[nodiscard]] KeyAnswer DiscoveryKey() const;

    // The key of the settings file alone, ignoring the environment.
    [[nodiscard]] std::optional<QString> StoredKey() const;

    // Writes `key` to the settings file. The file is readable and writable by
    // its owner only, already before the key is written. An empty key is
    // refused.
    [[nodiscard]] StoreKeyResult Store(const QString& key) const;

  private:
    QString settingsFile_;
};

}  // namespace quillscan
