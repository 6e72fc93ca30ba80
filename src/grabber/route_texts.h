// The grabber's log texts about the read route, each written once so tests
// compare against the very strings it sends. Nothing here sends a message.
#pragma once

namespace route_text {

inline constexpr wchar_t kDuplication[] = L"Reading the screen through Desktop Duplication";
inline constexpr wchar_t kScreenDc[] = L"Reading the screen through the screen DC";
inline constexpr wchar_t kDirectDraw[] = L"Reading the screen through DirectDraw";
// "<route><kRefused>0x80004001<kRefusedEnd>"
inline constexpr wchar_t kRefused[] = L": Desktop Duplication cannot be had (";
inline constexpr wchar_t kRefusedEnd[] = L")";

}  // namespace route_text
