// The discovery key setting, as every front end reads and writes it. The key
// comes from QUILLSCAN_DISCOVERY_KEY when that is set, and otherwise from the
// user's settings file (~/.config/Quillscan/Quillscan.conf). Nothing here
// prints or logs the key.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace quillscan {

inline constexpr char kDiscoveryKeyVariable[] = "QUILLSCAN_DISCOVERY_KEY";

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

    // The key's bytes: the environment variable's when it is set and not
    // empty, otherwise the stored key's, in the locale's 8-bit encoding;
    // nullopt when neither holds a key. The settings file is read only
    // then, and the buffers of the conversion are wiped; Qt keeps its own
    // copy of what it read from the file, out of reach.
    [[nodiscard]] std::optional<std::string> DiscoveryKey() const;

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
