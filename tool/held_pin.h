#pragma once
// The PIN typed into the window: held in fixed buffers of its own that are wiped whenever it is
// dropped or replaced, and never put into a QString, so that no copy of it lingers in freed memory.
#include <QByteArrayView>
#include <QStringView>
#include <optional>

namespace tool {

// Overwrites memory in a way the compiler may not leave out.
void wipe(void* memory, std::size_t length);

struct HeldPin {
    // UTF-16 units; the tool refuses anything past 256 bytes of UTF-8 anyway.
    static constexpr qsizetype capacity = 256;

    HeldPin() = default;
    HeldPin(const HeldPin&) = delete;
    HeldPin& operator=(const HeldPin&) = delete;
    ~HeldPin() { drop(); }

    // Holds typed, wiping what was held before; false (and nothing held) when it is too long.
    bool hold(QStringView typed);
    // Takes over what other holds; other is left wiped and holding nothing.
    void take(HeldPin& other);
    // Text typed at the end (false when there is no room), and the last character taken back
    // (the UTF-16 units it took: 2 for a surrogate pair, 0 when there was none).
    bool append(QStringView typed);
    int chop();
    // UTF-8 text (pasted, say) at the end, decoded straight into the buffer through wiped memory
    // of its own; false, and nothing taken, when it is not UTF-8 or there is no room.
    bool append_utf8(QByteArrayView text);
    // Wipes it: from now on no PIN is held.
    void drop();

    bool held() const { return present; }
    // The PIN while one is held, else nullopt. The view dies with the next change.
    std::optional<QStringView> value() const;
    qsizetype size() const { return length; }

    char16_t chars[capacity] = {};
    qsizetype length = 0;
    bool present = false;
};

// What the tool reads after --pin-stdin: the PIN in UTF-8 and a line feed, in a buffer of its own
// that is wiped when it goes. Empty when the PIN does not travel (the PIN option rule), or when it
// is longer than a held PIN may be.
struct PinBytes {
    explicit PinBytes(const std::optional<QStringView>& pin);
    PinBytes(const PinBytes&) = delete;
    PinBytes& operator=(const PinBytes&) = delete;
    ~PinBytes();

    std::optional<QByteArrayView> input() const;
    // Wipes the bytes now (once the run has them in its pipe, say): from then on nothing to write.
    void wipe();

    char bytes[3 * HeldPin::capacity + 1] = {};
    qsizetype length = -1; // -1: nothing to write
};

// The same for a PIN that is not held (tests and benchmarks give their own).
PinBytes pin_input(const std::optional<QStringView>& pin);

} // namespace tool
