#pragma once
// CTAP status codes the key answers with (the first byte of every CBOR reply).
#include <cstdint>

namespace vkey::status {

constexpr std::uint8_t ok = 0x00;
constexpr std::uint8_t invalid_command = 0x01;
constexpr std::uint8_t invalid_parameter = 0x02;
constexpr std::uint8_t invalid_length = 0x03;
constexpr std::uint8_t cbor_unexpected_type = 0x11;
constexpr std::uint8_t invalid_cbor = 0x12;
constexpr std::uint8_t missing_parameter = 0x14;
constexpr std::uint8_t fp_database_full = 0x17;
constexpr std::uint8_t credential_excluded = 0x19;
constexpr std::uint8_t unsupported_algorithm = 0x26;
constexpr std::uint8_t key_store_full = 0x28;
constexpr std::uint8_t keepalive_cancel = 0x2D;
constexpr std::uint8_t unsupported_option = 0x2B;
constexpr std::uint8_t invalid_option = 0x2C;
constexpr std::uint8_t no_credentials = 0x2E;
constexpr std::uint8_t not_allowed = 0x30;
constexpr std::uint8_t pin_invalid = 0x31;
constexpr std::uint8_t pin_blocked = 0x32;
constexpr std::uint8_t pin_auth_invalid = 0x33;
constexpr std::uint8_t pin_auth_blocked = 0x34;
constexpr std::uint8_t pin_not_set = 0x35;
constexpr std::uint8_t puat_required = 0x36;
constexpr std::uint8_t pin_policy_violation = 0x37;
constexpr std::uint8_t uv_blocked = 0x3C;
constexpr std::uint8_t invalid_subcommand = 0x3E;
constexpr std::uint8_t unauthorized_permission = 0x40;
constexpr std::uint8_t other = 0x7F;

} // namespace vkey::status
