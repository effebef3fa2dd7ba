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

// The length of the well-formed UTF-8 sequence at the start of `text`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF); 0
// when it does not start with one.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;  // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t at = 2; at < length; ++at) {
        if (byte(at) < 0x80 || byte(at) > 0xbf) {
            return 0;
        }
    }
    return length;
}

}  // namespace

void DecodeDeviceText(std::string_view text, const std::function<void(const QString&)>& decoded,
                      const std::function<void(unsigned char)>& undecodable) {
    const bool utf8 = LocaleIsUtf8();
    std::mbstate_t state{};
    std::size_t runStart = 0;
    std::size_t position = 0;
    const auto flush = [&] {
        if (position > runStart) {
            decoded(FromDeviceText(text.substr(runStart, position - runStart)));
        }
    };
    while (position < text.size()) {
        std::size_t length = 0;
        if (utf8) {
            length = Utf8SequenceLength(text.substr(position));
        } else {
            wchar_t character = 0;
            length =
                std::mbrtowc(&character, text.data() + position, text.size() - position, &state);
            if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
                length = 0;
                state = {};
            } else if (length == 0) {
                length = 1;  // a zero byte inside the text
            }
        }
        if (length == 0) {
            flush();
            undecodable(static_cast<unsigned char>(text[position]));
            ++position;
            runStart = position;
            continue;
        }
        position += length;
    }
    flush();
}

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
