#include "common/device_texts.h"

#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace quillscan {

namespace {

// Qt 6 decodes "local 8-bit" as UTF-8 on every Unix, whatever the locale
// says, so the locale's own encoding is read here. The C locale's ASCII
// cannot decode the upper half at all; it is read as UTF-8, as Qt reads it.
bool LocaleIsUtf8() {
    const char* const codeset = ::nl_langinfo(CODESET);
    return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
           std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

QString FromLocaleMultibyte(std::string_view text) {
    QString decoded;
    decoded.reserve(static_cast<qsizetype>(text.size()));
    std::mbstate_t state{};
    for (std::size_t position = 0; position < text.size();) {
        wchar_t character = 0;
        const std::size_t length =
            std::mbrtowc(&character, text.data() + position, text.size() - position, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            // An invalid or cut-off sequence shows as one replacement
            // character per byte, and decoding starts afresh after it.
            decoded.append(QChar::ReplacementCharacter);
            state = {};
            ++position;
            continue;
        }
        // A zero byte inside the text decodes to length 0; it still takes
        // one byte.
        const std::size_t used = length == 0 ? 1 : length;
        const auto codePoint = static_cast<char32_t>(character);
        if (QChar::requiresSurrogates(codePoint)) {
            decoded.append(QChar(QChar::highSurrogate(codePoint)));
            decoded.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            decoded.append(QChar(static_cast<char16_t>(codePoint)));
        }
        position += used;
    }
    return decoded;
}

}  // namespace

QString FromDeviceText(std::string_view text) {
    if (LocaleIsUtf8()) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return FromLocaleMultibyte(text);
}

DeviceTexts ToDeviceTexts(const DeviceRecord& record) {
    return {
        FromDeviceText(FieldText(record.ip)),           FromDeviceText(FieldText(record.mac)),
        FromDeviceText(FieldText(record.deviceType)),   FromDeviceText(FieldText(record.osVersion)),
        FromDeviceText(FieldText(record.serialNumber)),
    };
}

std::vector<DeviceTexts> ToDeviceTexts(std::span<const DeviceRecord> records) {
    std::vector<DeviceTexts> texts;
    texts.reserve(records.size());
    for (const DeviceRecord& record : records) {
        texts.push_back(ToDeviceTexts(record));
    }
    return texts;
}

DeviceTexts DeviceColumnHeaderTexts() {
    DeviceTexts header;
    std::transform(kDeviceColumnHeaders.begin(), kDeviceColumnHeaders.end(), header.begin(),
                   [](const char* text) { return QString::fromLatin1(text); });
    return header;
}

}  // namespace quillscan
