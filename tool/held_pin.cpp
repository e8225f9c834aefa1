#include "tool/held_pin.h"

#include "tool/command.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstring>

namespace tool {

void wipe(void* memory, std::size_t length)
{
    volatile auto* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = 0;
}

bool HeldPin::hold(QStringView typed)
{
    drop();
    if (typed.size() > capacity)
        return false;
    std::copy(typed.utf16(), typed.utf16() + typed.size(), chars);
    length = typed.size();
    present = true;
    return true;
}

void HeldPin::take(HeldPin& other)
{
    drop();
    std::copy(other.chars, other.chars + other.length, chars);
    length = other.length;
    present = other.present;
    other.drop();
}

bool HeldPin::append(QStringView typed)
{
    if (length + typed.size() > capacity)
        return false;
    std::copy(typed.utf16(), typed.utf16() + typed.size(), chars + length);
    length += typed.size();
    present = true;
    return true;
}

bool HeldPin::append_utf8(QByteArrayView text)
{
    // UTF-8 takes at least one byte for each UTF-16 unit.
    if (text.size() > 3 * capacity)
        return false;
    char16_t decoded[3 * capacity];
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const qsizetype units = reinterpret_cast<char16_t*>(decoder.appendToBuffer(reinterpret_cast<QChar*>(decoded), text))
                            - decoded;
    const bool taken = !decoder.hasError() && append(QStringView(decoded, units));
    wipe(decoded, sizeof decoded);
    return taken;
}

int HeldPin::chop()
{
    if (length == 0)
        return 0;
    // A character outside the BMP goes as a whole.
    const bool pair = length >= 2 && QChar::isLowSurrogate(chars[length - 1])
                      && QChar::isHighSurrogate(chars[length - 2]);
    const qsizetype gone = pair ? 2 : 1;
    length -= gone;
    wipe(chars + length, std::size_t(gone) * sizeof(char16_t));
    return int(gone);
}

void HeldPin::drop()
{
    wipe(chars, sizeof chars);
    length = 0;
    present = false;
}

std::optional<QStringView> HeldPin::value() const
{
    if (!present)
        return std::nullopt;
    return QStringView(chars, length);
}

PinBytes::PinBytes(const std::optional<QStringView>& pin)
{
    if (!pin_applies(pin) || pin->size() > HeldPin::capacity)
        return;
    // UTF-8 takes at most three bytes for each UTF-16 unit.
    QStringEncoder encoder(QStringConverter::Utf8);
    char* end = encoder.appendToBuffer(bytes, *pin);
    *end++ = '\n';
    length = end - bytes;
}

PinBytes::~PinBytes()
{
    wipe();
}

void PinBytes::wipe()
{
    tool::wipe(bytes, sizeof bytes);
    length = -1;
}

PinBytes pin_input(const std::optional<QStringView>& pin)
{
    return PinBytes(pin);
}

std::optional<QByteArrayView> PinBytes::input() const
{
    if (length < 0)
        return std::nullopt;
    return QByteArrayView(bytes, length);
}

} // namespace tool
