#include "common/device_texts.h"

namespace quillscan {

QString FromDeviceText(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

DeviceTexts ToDeviceTexts(const DeviceRecord& record) {
    return {
        FromDeviceText(FieldText(record.ip)),           FromDeviceText(FieldText(record.mac)),
        FromDeviceText(FieldText(record.deviceType)),   FromDeviceText(FieldText(record.osVersion)),
        FromDeviceText(FieldText(record.serialNumber)),
    };
}

}  // namespace quillscan
