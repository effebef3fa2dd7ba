/*
 * Checks where the discovery key comes from, how it is stored, and how its bytes are wiped from
 * memory. Tests run on files in a temporary directory, with the key variables cleared first and
 * then set for a scope, so the machine's own settings do not decide the outcome. The parameterised
 * suites turn a row of a table into a file with a given shape, mode and content, ask the store for
 * the key, and compare either the bytes or the exact refusal text. The last tests stand apart from
 * that: they look at buffers shared between strings and at the default place of the settings file.
 */
#include "common/key_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "test_support/scoped_environment.h"

namespace quillscan {
namespace {

using test::ScopedEnvironment;

// The umask belongs to the whole process, so a test that changes it has to put it back or later
// tests would create files under it. Copying is off because a second destructor would set the old
// mask again at another time.
class ScopedUmask {
  public:
    // umask() returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// Gives the permission bits without the file type: a regular file's 0100600 becomes 0600. A failed
// stat gives 0, so a missing file fails a comparison with 0600 instead of passing unnoticed. stat
// follows symbolic links, so for a link the mode is its target's.
mode_t ModeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    return status.st_mode & 07777;
}

class KeyStoreTest : public testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without its
    // directory.
    void SetUp() override { ASSERT_TRUE(directory.isValid()); }

    // Has to stay above `file`, whose initialiser calls it: members are initialised in the order
    // of declaration. The directory and its contents are removed when the fixture is destroyed.
    QTemporaryDir directory;
    // A directory that does not exist yet, as ~/.config/Quillscan on a new account.
    QString file = directory.filePath(QStringLiteral("config/Quillscan/Quillscan.conf"));
    // The variable comes before the stored key, so one set in the developer's shell would answer
    // in place of what a test stored. A test that wants a value sets its own in a narrower scope.
    ScopedEnvironment noKeyInEnvironment{kDiscoveryKeyVariable, nullptr};
};

TEST_F(KeyStoreTest, NothingStoredMeansNoKey) {
    const KeyStore keys(file);
    EXPECT_FALSE(keys.StoredKey());
    // The answer is a variant, so the comparison needs the same alternative as well as an equal
    // value; a refusal would not pass for NoKey.
    EXPECT_EQ(keys.DiscoveryKey(), KeyAnswer(NoKey{}));
}

TEST_F(KeyStoreTest, AStoredKeyIsReadBackInAPrivateFile) {
    // With no umask at all a new file would be readable by everyone.
    const ScopedUmask permissive(0);
    const KeyStore keys(file);
    const StoreKeyResult result = keys.Store(QStringLiteral("ABCDEFG"));
    ASSERT_TRUE(result.stored) << result.error.toStdString();

    // With a umask of 0 nothing outside the store removes permission bits, so 0600 has to be the
    // store's own doing.
    EXPECT_EQ(ModeOf(file), 0600U);
    EXPECT_EQ(keys.StoredKey(), QStringLiteral("ABCDEFG"));
    // StoredKey gives the text as QString, while DiscoveryKey gives the bytes to use as a
    // std::string.
    EXPECT_EQ(keys.DiscoveryKey(), KeyAnswer(std::string("ABCDEFG")));
}

TEST_F(KeyStoreTest, AnOpenFileIsNarrowedAndKeepsItsOtherSettings) {
    const ScopedUmask permissive(0);
    {
        // QSettings writes its changes at the latest when it is destroyed, so the inner scope
        // makes sure that the file exists before its mode is changed.
        QSettings other(file, QSettings::NativeFormat);
        other.setValue(QStringLiteral("window/geometry"), QStringLiteral("kept"));
    }
    // Sets the open mode outright, so the test does not depend on the mode QSettings gives a new
    // file.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);

    const KeyStore keys(file);
    ASSERT_TRUE(keys.Store(QStringLiteral("FIRSTKY")).stored);
    // The second call meets a file that already holds a key and has been narrowed; the new key has
    // to replace the old one there too.
    ASSERT_TRUE(keys.Store(QStringLiteral("SECONDK")).stored);

    EXPECT_EQ(ModeOf(file), 0600U);
    EXPECT_EQ(keys.StoredKey(), QStringLiteral("SECONDK"));
    // Reads the unrelated value after both calls: a store that wrote a fresh file with just the
    // key would lose it.
    const QSettings settings(file, QSettings::NativeFormat);
    EXPECT_EQ(settings.value(QStringLiteral("window/geometry")).toString(), QStringLiteral("kept"));
}

TEST_F(KeyStoreTest, AnEmptyKeyIsRefusedAndNothingIsWritten) {
    const KeyStore keys(file);
    const StoreKeyResult result = keys.Store(QString());
    EXPECT_FALSE(result.stored);
    EXPECT_FALSE(result.error.isEmpty());
    // The path's parent directories do not exist either; a refusal must come before a file is
    // made, or a settings file without a key would be left behind.
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(KeyStoreTest, AKeyThatCannotBeWrittenIsReported) {
    // A directory where the file should be.
    ASSERT_TRUE(QDir().mkpath(file));
    // mkpath has made a directory at the very path of the settings file. This fails for root as
    // well, whom permission bits would not stop. The error has to name the path, so that the user
    // can see what is in the way.
    const StoreKeyResult result = KeyStore(file).Store(QStringLiteral("ABCDEFG"));
    EXPECT_FALSE(result.stored);
    EXPECT_TRUE(result.error.contains(file)) << result.error.toStdString();
}

TEST_F(KeyStoreTest, TheKeyBytesAreTheLocaleEncodingOfTheStoredText) {
    const KeyStore keys(file);
    ASSERT_TRUE(keys.Store(QStringLiteral(u"Schl\u00fcssel")).stored);
    // U+00FC is the two bytes C3 BC in UTF-8, so the nine characters give ten bytes. The escape
    // \xbc ends there because the next letter, s, is no hex digit; a letter from a to f in its
    // place would be taken into the escape.
    EXPECT_EQ(keys.DiscoveryKey(), KeyAnswer(std::string("Schl\xc3\xbcssel")));
}

TEST_F(KeyStoreTest, TheEnvironmentWinsWhenItHoldsAKey) {
    // Made before the variables below are set: the environment is looked at when DiscoveryKey is
    // called, not when the store is constructed.
    const KeyStore keys(file);
    ASSERT_TRUE(keys.Store(QStringLiteral("STOREDK")).stored);
    {
        const ScopedEnvironment fromEnvironment(kDiscoveryKeyVariable, "ENVKEY1");
        EXPECT_EQ(keys.DiscoveryKey(), KeyAnswer(std::string("ENVKEY1")));
        // StoredKey answers for the settings file alone, so the variable does not show through it.
        EXPECT_EQ(keys.StoredKey(), QStringLiteral("STOREDK"));
    }
    {
        // A variable that is set but empty counts as unset, so the stored key is used and the
        // answer is not an empty key.
        const ScopedEnvironment emptyVariable(kDiscoveryKeyVariable, "");
        EXPECT_EQ(keys.DiscoveryKey(), KeyAnswer(std::string("STOREDK")));
    }
}

TEST_F(KeyStoreTest, TheEnvironmentAloneIsEnough) {
    const ScopedEnvironment fromEnvironment(kDiscoveryKeyVariable, "ENVKEY1");
    EXPECT_EQ(KeyStore(file).DiscoveryKey(), KeyAnswer(std::string("ENVKEY1")));
    // Asking for a key must not create the settings file as a side effect.
    EXPECT_FALSE(QFile::exists(file));
}

// How the file of a key file case is made.
enum class Shape { File, Symlink, Directory, Fifo, Missing };

// One row of the file tables. The defaults describe a file that would be accepted, so a row names
// just what differs from that. `key` still defaults to a refusal, which means an accepted row has
// to state its bytes. Designated initialisers must follow the order of these fields.
struct KeyFileCase {
    const char* name;
    Shape shape = Shape::File;
    // Applied to a regular file and to the target of a symbolic link; a directory and a FIFO get
    // fixed modes.
    mode_t mode = 0600;
    std::string content = "FILEKEY";
    // The key read; nullopt when the file is refused.
    std::optional<std::string> key = std::nullopt;
    // The refusal after "the discovery key file 'PATH' " (or "credential"),
    // with %1 for the path.
    const char* reason = "";
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a
    // dump of its bytes.
    friend void PrintTo(const KeyFileCase& c, std::ostream* out) { *out << c.name; }
};

// Makes `path` in the shape of `c`: a symbolic link and a FIFO point at, or
// are, something that would otherwise pass.
void MakeKeyFile(const QString& path, const KeyFileCase& c) {
    // The system calls take a path in the file system's encoding, not a QString.
    const QByteArray native = QFile::encodeName(path);
    switch (c.shape) {
        case Shape::Missing:
            return;
        case Shape::Directory:
            // No bits for group or others, so the mode cannot be the reason for a refusal and the
            // kind of file is what gets tested.
            ASSERT_EQ(::mkdir(native.constData(), 0700), 0);
            return;
        case Shape::Fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            return;
        case Shape::Symlink: {
            // The same row is made again as a regular file beside the link: `discovery-key` points
            // at `discovery-key.target`, which has the row's mode and content. A refusal is then
            // due to the link itself.
            KeyFileCase target = c;
            target.shape = Shape::File;
            MakeKeyFile(path + QStringLiteral(".target"), target);
            ASSERT_EQ(::symlink(QFile::encodeName(path + QStringLiteral(".target")).constData(),
                                native.constData()),
                      0);
            return;
        }
        case Shape::File:
            break;
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(c.content.data(), static_cast<qint64>(c.content.size())),
              static_cast<qint64>(c.content.size()));
    // Closing flushes QFile's buffer, so the content is on file before the mode changes.
    file.close();
    // The mode comes last and through chmod: the umask does not affect chmod, and a file that
    // already had mode 0400 could not be opened for writing by an ordinary user.
    ASSERT_EQ(::chmod(native.constData(), c.mode), 0);
}

// Reads the key as the front ends do; `refusal` gets KeyRefused's reason.
std::optional<std::string> ReadKey(const KeyStore& keys, QString& refusal) {
    // `refusal` is written just for KeyRefused, so a caller passes an empty string and can tell a
    // refusal from no key by whether it is still empty.
    const KeyAnswer answer = keys.DiscoveryKey();
    if (const auto* refused = std::get_if<KeyRefused>(&answer)) {
        refusal = refused->reason;
    }
    // No test here expects an unreadable key, so that answer is recorded as a failure instead of
    // blending into the nullopt below.
    EXPECT_FALSE(std::holds_alternative<KeyUnreadable>(answer));
    if (const auto* key = std::get_if<std::string>(&answer)) {
        return *key;
    }
    return std::nullopt;
}

// Adds the named file and the credential directory to the sources that the base fixture switches
// off, which leaves the settings file as the one source until a test sets another.
class KeyFileTest : public KeyStoreTest {
  protected:
    // Unset in the test's environment, so that the cases see only their own.
    ScopedEnvironment noKeyFile{kDiscoveryKeyFileVariable, nullptr};
    ScopedEnvironment noCredentials{kCredentialsDirectoryVariable, nullptr};
};

// WithParamInterface adds the parameter to an existing fixture; TestWithParam would bring in a
// second testing::Test base.
class NamedKeyFile : public KeyFileTest, public testing::WithParamInterface<KeyFileCase> {};

TEST_P(NamedKeyFile, IsReadOrRefusedWithItsName) {
    const KeyFileCase& c = GetParam();
    const QString path = directory.filePath(QStringLiteral("discovery-key"));
    // An ASSERT inside the helper returns from the helper alone; the wrapper is what ends the test
    // when the file could not be made.
    ASSERT_NO_FATAL_FAILURE(MakeKeyFile(path, c));
    const ScopedEnvironment keyFile(kDiscoveryKeyFileVariable, QFile::encodeName(path).constData());
    // A stored key is no way around a refusal.
    const KeyStore keys(file);
    ASSERT_TRUE(keys.Store(QStringLiteral("STOREDK")).stored);

    QString refusal;
    const std::optional<std::string> key = ReadKey(keys, refusal);
    // Compares optionals, so a refused row needs nullopt here: getting STOREDK back would fail.
    EXPECT_EQ(key, c.key);
    if (c.key) {
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    } else {
        // The path goes in twice, once after the fixed opening and once for %1 in a reason that
        // suggests a chmod command. A reason without %1 comes out of arg() unchanged, with a
        // warning from Qt.
        EXPECT_EQ(refusal, QStringLiteral("the discovery key file '%1' ").arg(path) +
                               QString::fromUtf8(c.reason).arg(path));
    }
}

// The longest key accepted, 1024 bytes going by the message in the table. With a line end the file
// has 1025 bytes and still passes; 1025 bytes of key are refused, so the limit applies to the key
// after its line end is dropped.
const std::string kLongestKey(kMaxKeyFileBytes, 'k');

// A bit for group or others is enough for a refusal: 0640, 0604 and 0620 each fail, while 0600 and
// 0400 pass. At most one line end is dropped, LF or CRLF, so "FILEKEY\n\n" gives "FILEKEY\n";
// spaces and tabs are kept as part of the key. The emptiness check follows that step, which is why
// a file with just "\n" holds no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedKeyFile,
    testing::Values(
        KeyFileCase{.name = "mode_0600", .key = "FILEKEY"},
        KeyFileCase{.name = "mode_0400", .mode = 0400, .key = "FILEKEY"},
        KeyFileCase{.name = "mode_0640",
                    .mode = 0640,
                    .reason = "can be read or changed by others (mode 0640); make it its owner's "
                              "alone with 'chmod 600 %1'."},
        KeyFileCase{.name = "mode_0604",
                    .mode = 0604,
                    .reason = "can be read or changed by others (mode 0604); make it its owner's "
                              "alone with 'chmod 600 %1'."},
        KeyFileCase{.name = "mode_0644",
                    .mode = 0644,
                    .reason = "can be read or changed by others (mode 0644); make it its owner's "
                              "alone with 'chmod 600 %1'."},
        KeyFileCase{.name = "mode_0620_group_writable",
                    .mode = 0620,
                    .reason = "can be read or changed by others (mode 0620); make it its owner's "
                              "alone with 'chmod 600 %1'."},
        KeyFileCase{.name = "line_end_dropped", .content = "FILEKEY\n", .key = "FILEKEY"},
        KeyFileCase{.name = "crlf_dropped", .content = "FILEKEY\r\n", .key = "FILEKEY"},
        KeyFileCase{.name = "one_line_end_only", .content = "FILEKEY\n\n", .key = "FILEKEY\n"},
        KeyFileCase{.name = "bytes_as_they_are",
                    .content = " Schl\xc3\xbcssel\t",
                    .key = " Schl\xc3\xbcssel\t"},
        KeyFileCase{.name = "longest_key", .content = kLongestKey + "\n", .key = kLongestKey},
        KeyFileCase{.name = "too_long",
                    .content = kLongestKey + "k",
                    .reason = "is longer than a key (at most 1024 bytes)."},
        KeyFileCase{.name = "empty", .content = "", .reason = "holds no key."},
        KeyFileCase{.name = "line_end_alone", .content = "\n", .reason = "holds no key."},
        KeyFileCase{.name = "symlink",
                    .shape = Shape::Symlink,
                    .reason = "is a symbolic link; name the file itself."},
        KeyFileCase{
            .name = "directory", .shape = Shape::Directory, .reason = "is not a regular file."},
        // Opened without waiting for a writer.
        KeyFileCase{.name = "fifo", .shape = Shape::Fifo, .reason = "is not a regular file."},
        KeyFileCase{.name = "missing",
                    .shape = Shape::Missing,
                    .reason = "cannot be opened: No such file or directory."}),
    [](const testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.name); });

// systemd's credential: its directory is the service's alone, and the read
// may be granted by an access control list, so the mode is not checked; the
// rest is as for a named file.
class Credential : public KeyFileTest, public testing::WithParamInterface<KeyFileCase> {};

TEST_P(Credential, IsReadOrRefusedWithItsName) {
    const KeyFileCase& c = GetParam();
    const QString credentials = directory.filePath(QStringLiteral("credentials"));
    ASSERT_TRUE(QDir().mkpath(credentials));
    // The variable names a directory, so the file name inside it is fixed: the store looks for
    // `discovery-key`.
    const QString path = credentials + QStringLiteral("/discovery-key");
    ASSERT_NO_FATAL_FAILURE(MakeKeyFile(path, c));
    const ScopedEnvironment credentialsDirectory(kCredentialsDirectoryVariable,
                                                 QFile::encodeName(credentials).constData());

    QString refusal;
    EXPECT_EQ(ReadKey(KeyStore(file), refusal), c.key);
    if (!c.key) {
        // Same reasons as for a named file, but the opening says "credential", so the user can
        // tell which source was refused.
        EXPECT_EQ(refusal, QStringLiteral("the discovery key credential '%1' ").arg(path) +
                               QString::fromUtf8(c.reason).arg(path));
    }
}

// The row with 0440 is the difference from the named file, where a group bit leads to a refusal;
// here "CRED\n" is read as "CRED". Links, directories and empty files are still refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Credential,
    testing::Values(
        KeyFileCase{.name = "mode_0400", .mode = 0400, .key = "FILEKEY"},
        KeyFileCase{.name = "mode_0440_acl", .mode = 0440, .content = "CRED\n", .key = "CRED"},
        KeyFileCase{.name = "symlink",
                    .shape = Shape::Symlink,
                    .reason = "is a symbolic link; name the file itself."},
        KeyFileCase{
            .name = "directory", .shape = Shape::Directory, .reason = "is not a regular file."},
        KeyFileCase{.name = "empty", .content = "", .reason = "holds no key."}),
    [](const testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.name); });

// Which source's key is used when several hold one: the first of the
// variable, the named file, the credential and the stored key.
struct PrecedenceCase {
    const char* name;
    bool variable = false;
    // Makes the file and sets the variable that names it, both together.
    bool keyFile = false;
    mode_t keyFileMode = 0600;
    // Sets the variable to an empty string; has no effect when `keyFile` is true, since the path
    // is used then.
    bool emptyKeyFileVariable = false;
    // Separate from `credential`, so that a row can have the directory set with no key file in it.
    bool credentialsDirectory = false;
    bool credential = false;
    bool stored = false;
    std::optional<std::string> key = std::nullopt;  // nullopt: refused or none
    // Tells the two meanings of a nullopt key apart: true needs a refusal text, false needs none.
    bool refused = false;
    friend void PrintTo(const PrecedenceCase& c, std::ostream* out) { *out << c.name; }
};

class KeyPrecedence : public KeyFileTest, public testing::WithParamInterface<PrecedenceCase> {};

TEST_P(KeyPrecedence, TheFirstSourceWithAKeyIsUsed) {
    const PrecedenceCase& c = GetParam();
    const KeyStore keys(file);
    if (c.stored) {
        ASSERT_TRUE(keys.Store(QStringLiteral("STOREDK")).stored);
    }
    const QString keyFile = directory.filePath(QStringLiteral("key-file"));
    if (c.keyFile) {
        ASSERT_NO_FATAL_FAILURE(MakeKeyFile(
            keyFile, KeyFileCase{.name = "", .mode = c.keyFileMode, .content = "FILEKEY\n"}));
    }
    const QString credentials = directory.filePath(QStringLiteral("credentials"));
    ASSERT_TRUE(QDir().mkpath(credentials));
    if (c.credential) {
        ASSERT_NO_FATAL_FAILURE(
            MakeKeyFile(credentials + QStringLiteral("/discovery-key"),
                        KeyFileCase{.name = "", .mode = 0400, .content = "CREDKEY"}));
    }
    // The "-" is a filler that does not reach the environment: without a key file and without the
    // empty variable, the condition below passes nullptr.
    const QByteArray keyFileValue =
        c.keyFile ? QFile::encodeName(keyFile) : QByteArray(c.emptyKeyFileVariable ? "" : "-");
    const ScopedEnvironment variable(kDiscoveryKeyVariable, c.variable ? "ENVKEY1" : nullptr);
    const ScopedEnvironment keyFileVariable(
        kDiscoveryKeyFileVariable,
        c.keyFile || c.emptyKeyFileVariable ? keyFileValue.constData() : nullptr);
    const QByteArray credentialsValue = QFile::encodeName(credentials);
    const ScopedEnvironment credentialsVariable(
        kCredentialsDirectoryVariable,
        c.credentialsDirectory ? credentialsValue.constData() : nullptr);

    QString refusal;
    EXPECT_EQ(ReadKey(keys, refusal), c.key);
    // Checked in both directions: an expected refusal must leave a text, and a row that finds a
    // key or nothing must not.
    EXPECT_EQ(!refusal.isEmpty(), c.refused) << refusal.toStdString();
}

// Taking away one source at a time shows the order: with all four set the answer is ENVKEY1,
// without the variable FILEKEY, without the file CREDKEY, and with the settings file alone
// STOREDK.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPrecedence,
    testing::Values(PrecedenceCase{.name = "variable_first",
                                   .variable = true,
                                   .keyFile = true,
                                   .credentialsDirectory = true,
                                   .credential = true,
                                   .stored = true,
                                   .key = "ENVKEY1"},
                    // The variable wins even over a file that would be refused: the
                    // file is not read at all.
                    PrecedenceCase{.name = "variable_before_a_bad_file",
                                   .variable = true,
                                   .keyFile = true,
                                   .keyFileMode = 0644,
                                   .key = "ENVKEY1"},
                    PrecedenceCase{.name = "key_file_second",
                                   .keyFile = true,
                                   .credentialsDirectory = true,
                                   .credential = true,
                                   .stored = true,
                                   .key = "FILEKEY"},
                    PrecedenceCase{.name = "credential_third",
                                   .credentialsDirectory = true,
                                   .credential = true,
                                   .stored = true,
                                   .key = "CREDKEY"},
                    PrecedenceCase{.name = "empty_key_file_variable_is_unset",
                                   .emptyKeyFileVariable = true,
                                   .credentialsDirectory = true,
                                   .credential = true,
                                   .key = "CREDKEY"},
                    // systemd sets the directory for any credential; without ours the
                    // stored key is next.
                    PrecedenceCase{.name = "credentials_without_the_key",
                                   .credentialsDirectory = true,
                                   .stored = true,
                                   .key = "STOREDK"},
                    PrecedenceCase{.name = "stored_last", .stored = true, .key = "STOREDK"},
                    PrecedenceCase{.name = "none"},
                    // A refused file is an error to fix, not a reason to take another key.
                    PrecedenceCase{.name = "refused_file_stops",
                                   .keyFile = true,
                                   .keyFileMode = 0644,
                                   .credentialsDirectory = true,
                                   .credential = true,
                                   .stored = true,
                                   .refused = true}),
    [](const testing::TestParamInfo<PrecedenceCase>& info) {
        // GoogleTest builds the test's name from this, so names must be unique within the table
        // and hold just letters, digits and underscores.
        return std::string(info.param.name);
    });

// A copy of the key that is this text's alone is overwritten in its own
// buffer; one that another copy shares is left to that copy, whole.
TEST(WipeSecret, OverwritesABufferHeldAloneInPlace) {
    QByteArray bytes("s3cret-key-bytes");
    // constData() does not detach, so taking the address leaves the buffer as it is; data() on a
    // shared buffer would make a copy.
    const char* const buffer = bytes.constData();
    EXPECT_TRUE(WipeSecret(bytes));
    // The same address shows that the zeros went over the secret itself. A write that detached
    // first would fill a new buffer and leave the old bytes in memory.
    EXPECT_EQ(bytes.constData(), buffer);
    // The length stays at 16, the length of the text, with zeros for the bytes.
    EXPECT_EQ(bytes, QByteArray(16, '\0'));

    // fromLatin1 builds a buffer of its own on the heap; QStringLiteral would refer to static
    // data, which the next test shows is left alone.
    QString text = QString::fromLatin1("s3cret-key-text");
    const QChar* const characters = text.constData();
    EXPECT_TRUE(WipeSecret(text));
    EXPECT_EQ(text.constData(), characters);
    EXPECT_EQ(text, QString(15, QChar(u'\0')));
}

TEST(WipeSecret, LeavesASharedBufferToItsOtherHolder) {
    QByteArray bytes("s3cret-key-bytes");
    // Qt's implicit sharing: the copy points at the same buffer, so zeros written there would
    // destroy `other` too.
    const QByteArray other = bytes;
    EXPECT_FALSE(WipeSecret(bytes));
    EXPECT_EQ(other, QByteArray("s3cret-key-bytes"));

    // Text in the program's read-only data is no buffer to write to.
    QString literal = QStringLiteral("s3cret-key-text");
    EXPECT_FALSE(WipeSecret(literal));
    EXPECT_EQ(literal, QStringLiteral("s3cret-key-text"));
}

TEST(KeyStoreLocation, IsTheUsersQuillscanSettingsFile) {
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Points the user's configuration directory at a temporary one, so the expected path does not
    // depend on the account that runs the test.
    const ScopedEnvironment config("XDG_CONFIG_HOME", QFile::encodeName(home.path()).constData());
    EXPECT_EQ(KeyStore().settingsFile(), home.filePath(QStringLiteral("Quillscan/Quillscan.conf")));
    // Where QSettings itself puts the file of that organisation and
    // application.
    EXPECT_EQ(KeyStore().settingsFile(),
              QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillscan"),
                        QStringLiteral("Quillscan"))
                  .fileName());
}

}  // namespace
}  // namespace quillscan
