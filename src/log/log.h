// The module's log: every message of every layer goes through Log, to the attached
// host and nowhere else. Never buffers, caches or decorates a message.
#pragma once

#include <windows.h>

#include <string>

// Whether the host's threshold admits level; false without a host.
bool IsLogLevelEnabled(const DWORD& level);
// Sends one message to the host when its threshold admits the level.
void Log(const std::wstring& text, const DWORD& level);
