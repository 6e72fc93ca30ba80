// HRESULTs in messages: hex, with the system's text where it has one.
#pragma once

#include <windows.h>

#include <string>

std::wstring HrText(HRESULT hr);
