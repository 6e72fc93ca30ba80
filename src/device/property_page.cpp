// The capture device's property page. The dialog lives between Activate and
// Deactivate; the settings it shows are read from the device at Activate and
// written only by a successful Apply.
#include "device/property_page.h"

#include <commctrl.h>
#include <prsht.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <new>
#include <sstream>
#include <utility>

#include "../../resources/resource.h"
#include "device/device_format.h"

namespace {

const char kPageObjectName[] = "QVScreenCapture Desktop property page";
const wchar_t kPageTitle[] = L"Capture";
// Used when the template cannot be measured (no desktop window).
constexpr SIZE kFallbackSize = {400, 300};
// DialogProc paints the status text in this colour while the last SetStatus call was a refusal.
constexpr COLORREF kRefusalColour = RGB(192, 0, 0);
// Windows identifies a subclass by procedure and id together, so setting and removing ParentHook
// must both use this value.
constexpr UINT_PTR kParentHookId = 0x5156;  // "QV"

// OnCommand marks the page dirty on EN_CHANGE only for the ids listed here. An edit control left
// out would still be read by ReadControls, but typing in it would not tell the frame that anything
// changed.
const UINT kEditControls[] = {IDC_RECT, IDC_FOLLOW, IDC_WINDOW, IDC_WIDTH, IDC_HEIGHT, IDC_RATE};

// The region kind a record names, as the device resolves it: a window wins over
// everything, a followed region over a rectangle or a monitor.
int RegionChoiceOf(const DeviceSettings& s) {
    // The result is a radio button id, which Fill passes straight to CheckRadioButton. A record
    // with both a window and a followed region gives IDC_REGION_WINDOW, and one with nothing set
    // gives the monitor choice.
    if (s.haveWindow) return IDC_REGION_WINDOW;
    if (s.follow) return IDC_REGION_FOLLOW;
    return s.haveRegion ? IDC_REGION_RECT : IDC_REGION_MONITOR;
}

// The window field takes the stored form (title:PART, handle:0xHEX) or, as
// users type it, just part of the title.
bool HasPrefix(const std::wstring& text, const wchar_t* prefix) {
    // Only the text is lowered, so the prefix must be given in lower case: "Title:Notes" matches
    // L"title:", but nothing would ever match L"Title:".
    const size_t n = wcslen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (towlower(text[i]) != prefix[i]) return false;
    return true;
}

// Strips spaces and tabs at both ends and leaves those inside. For "  ab " the first kept
// character is at 2 and the last at 3, so two characters are copied. Text of blanks alone returns
// early, because npos must not reach substr.
std::wstring TrimBlanks(const std::wstring& text) {
    const size_t begin = text.find_first_not_of(L" \t");
    if (begin == std::wstring::npos) return std::wstring();
    return text.substr(begin, text.find_last_not_of(L" \t") - begin + 1);
}

// Turns the field's text into a title or a handle. "Notes" has no known prefix and is parsed as
// "title:Notes", while "handle:0x1A2B" goes to the parser as it stands. Callers must look at the
// result before they use the outputs.
bool ParseWindowField(const std::wstring& text, std::wstring* title, ULONGLONG* handle) {
    const std::wstring t = TrimBlanks(text);
    // A line break could not be stored whole (as the store refuses it).
    if (t.find_first_of(L"\r\n") != std::wstring::npos) return false;
    if (HasPrefix(t, L"title:") || HasPrefix(t, L"handle:"))
        return ParseWindowText(t, title, handle);
    return ParseWindowText(L"title:" + t, title, handle);
}

// A title alone where it reads back as that title, else the stored form.
std::wstring WindowFieldText(const std::wstring& title, ULONGLONG handle) {
    // The title is run through ParseWindowField to see whether it survives. One that itself begins
    // with "title:" would lose that part, and one with a blank at either end would be trimmed, so
    // both are shown in the stored form instead.
    if (handle == 0) {
        std::wstring back;
        ULONGLONG none = 0;
        if (ParseWindowField(title, &back, &none) && back == title && none == 0) return title;
    }
    return WindowText(title, handle);
}

std::wstring ControlText(HWND dialog, int id) {
    const int chars = GetWindowTextLengthW(GetDlgItem(dialog, id));
    if (chars <= 0) return std::wstring();
    // The extra character is room for the terminator that GetDlgItemTextW writes. The length
    // reported beforehand can be larger than the text really is, so the string is cut afterwards
    // to the count actually copied.
    std::wstring text(static_cast<size_t>(chars) + 1, L'\0');
    const int got = GetDlgItemTextW(dialog, id, &text[0], chars + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// The item data of a combo box's selection; false when nothing is selected.
bool SelectedData(HWND dialog, int id, LRESULT* data) {
    // CB_GETCURSEL gives CB_ERR when no item is selected, and that must not be passed on as an
    // item index.
    const LRESULT index = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return false;
    *data = SendDlgItemMessageW(dialog, id, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    // CB_GETITEMDATA reports failure with the same value an item could hold, so no item may carry
    // -1 as its data. The page's items carry monitor numbers from 0 up and enum values.
    return *data != CB_ERR;
}

void AddItem(HWND dialog, int id, const std::wstring& text, LPARAM data, bool select) {
    // The index is taken from the reply rather than counted, because a sorted combo box may insert
    // the text anywhere. A negative reply means that nothing was added, so there is no item to
    // give data to or select.
    const LRESULT index =
        SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (index < 0) return;
    SendDlgItemMessageW(dialog, id, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    // CB_SETCURSEL sends no CBN_SELCHANGE, so selecting an item here does not reach OnCommand.
    if (select) SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Builds the text of one monitor item. Number 0 stands for whichever monitor is primary, and
// higher numbers count from 1. A null monitor means that the number has no entry in the current
// list.
std::wstring MonitorLabel(LONG number, const DeviceMonitor* monitor) {
    std::wostringstream text;
    if (number == 0) {
        text << L"Primary monitor";
    } else {
        text << L"Monitor " << number;
    }
    if (!monitor) {
        text << L": not present (the primary is captured)";
    } else {
        text << L": " << RegionText(monitor->rect);
        // The item for number 0 already says that it is the primary, so only numbered items get
        // the suffix.
        if (number > 0 && monitor->primary) text << L" (primary)";
    }
    return text.str();
}

// Falls back to the first monitor when none is flagged as primary, and gives null only for an
// empty list. The pointer refers into the caller's vector and is valid only until that vector
// changes.
const DeviceMonitor* PrimaryOf(const std::vector<DeviceMonitor>& monitors) {
    for (const DeviceMonitor& m : monitors) {
        if (m.primary) return &m;
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

// Numbers are one-based, with 0 for the primary. With two monitors, 2 gives the entry at index 1
// and 3 gives null. The negative test comes first because the cast to size_t would turn a negative
// number into a huge one.
const DeviceMonitor* MonitorNumber(const std::vector<DeviceMonitor>& monitors, LONG number) {
    if (number == 0) return PrimaryOf(monitors);
    if (number < 0 || static_cast<size_t>(number) > monitors.size()) return nullptr;
    return &monitors[static_cast<size_t>(number - 1)];
}

// SubtypeFormat and KnownFormat both search this table. A format missing from it would be left out
// of the combo box and refused when the controls are read. The order of the items shown comes from
// DeviceSubtypes, not from here.
constexpr DevicePixelFormat kPixelFormats[] = {DevicePixelFormat::kRgb32, DevicePixelFormat::kRgb24,
                                               DevicePixelFormat::kYuy2, DevicePixelFormat::kI420,
                                               DevicePixelFormat::kNv12};

// RGB32 leaves the switch for the final return, which also serves a value outside the enumeration,
// so the result is never null.
const wchar_t* FormatLabel(DevicePixelFormat format) {
    switch (format) {
        case DevicePixelFormat::kRgb24: return L"RGB24 (24 bits a pixel)";
        case DevicePixelFormat::kYuy2: return L"YUY2 (4:2:2, 16 bits a pixel)";
        case DevicePixelFormat::kI420: return L"I420 (4:2:0, 12 bits a pixel)";
        case DevicePixelFormat::kNv12: return L"NV12 (4:2:0, 12 bits a pixel)";
        case DevicePixelFormat::kRgb32: break;
    }
    return L"RGB32 (32 bits a pixel)";
}

// Fill offers these routes in this order, and ReadControls accepts no others.
constexpr DeviceReadRoute kRoutes[] = {DeviceReadRoute::kAuto, DeviceReadRoute::kDuplication,
                                       DeviceReadRoute::kGdi};

const wchar_t* RouteLabel(DeviceReadRoute route) {
    switch (route) {
        case DeviceReadRoute::kDuplication: return L"Desktop Duplication, tried until it opens";
        case DeviceReadRoute::kGdi: return L"GDI (the screen DC)";
        default: return L"Automatic: Desktop Duplication, else GDI";
    }
}

// Maps a media subtype back to the page's enumeration by comparing it with each known format's
// subtype. When nothing matches, the output is left untouched.
bool SubtypeFormat(const GUID& subtype, DevicePixelFormat* format) {
    for (DevicePixelFormat f : kPixelFormats) {
        if (IsEqualGUID(subtype, DeviceSubtypeOf(f))) {
            *format = f;
            return true;
        }
    }
    return false;
}

// Checks the raw item data before ReadControls casts it to the enumeration.
bool KnownFormat(LRESULT value) {
    for (DevicePixelFormat f : kPixelFormats)
        if (value == static_cast<LRESULT>(f)) return true;
    return false;
}

// Equal in what the device would capture with: values a winning kind hides
// (a followed region beneath a window) are not compared.
bool SameSettings(const DeviceSettings& a, const DeviceSettings& b) {
    // The comparison follows the precedence of the region kinds. Window details count only when
    // both sides have a window, and the followed region only when neither has. With a handle set
    // the title is ignored, since the handle alone names the window.
    if (a.haveWindow != b.haveWindow) return false;
    if (a.haveWindow) {
        if (a.windowHandle != b.windowHandle || a.windowClient != b.windowClient ||
            a.windowCovered != b.windowCovered)
            return false;
        if (a.windowHandle == 0 && a.windowTitle != b.windowTitle) return false;
    } else {
        if (a.follow != b.follow) return false;
        if (a.follow && (a.followWidth != b.followWidth || a.followHeight != b.followHeight ||
                         a.followDeadZone != b.followDeadZone))
            return false;
    }
    // The rectangle and monitor are compared even beneath a window or followed region. The monitor
    // number counts only when there is no rectangle, so two records with the same rectangle and
    // monitors 1 and 2 are equal.
    if (a.haveRegion != b.haveRegion) return false;
    if (a.haveRegion) {
        if (!EqualRect(&a.region, &b.region)) return false;
    } else if (a.monitor != b.monitor) {
        return false;
    }
    return a.width == b.width && a.height == b.height && a.frameRate == b.frameRate &&
           a.cursor == b.cursor && a.clicks == b.clicks && a.pixelFormat == b.pixelFormat &&
           a.route == b.route;
}

// A whole decimal number, nothing else.
bool ParseCount(const std::wstring& text, LONG* value) {
    // Accepts blanks around the digits but no sign, point or inner blank. Empty or blank text is
    // refused, so a cleared field is not read as 0.
    size_t begin = text.find_first_not_of(L" \t");
    size_t end = text.find_last_not_of(L" \t");
    if (begin == std::wstring::npos) return false;
    const std::wstring t = text.substr(begin, end - begin + 1);
    // Nine digits give at most 999999999, which fits a 32-bit LONG, so std::stol cannot throw here
    // for a value out of range. Leading zeros count towards the nine.
    if (t.size() > 9 || t.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
    *value = static_cast<LONG>(std::stol(t));
    return true;
}

}  // namespace

CDevicePropertyPage::CDevicePropertyPage(IUnknown* outer, HINSTANCE resources,
                                         MonitorSource monitors)
    : CUnknown(kPageObjectName, outer), m_resources(resources), m_monitors(std::move(monitors)) {}

CDevicePropertyPage::~CDevicePropertyPage() {
    // Covers a page released without Deactivate. The hook holds a raw pointer to this object, so
    // it must be gone from the parent before the object is.
    if (m_parent) RemoveWindowSubclass(m_parent, ParentHook, kParentHookId);
    if (m_dialog) DestroyWindow(m_dialog);
}

CUnknown* CDevicePropertyPage::CreateInstance(IUnknown* outer, HRESULT* result,
                                              HINSTANCE resources) {
    CUnknown* page =
        new (std::nothrow) CDevicePropertyPage(outer, resources, EnumerateDeviceMonitors);
    if (!page && result) *result = E_OUTOFMEMORY;
    return page;
}

STDMETHODIMP CDevicePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IPropertyPage))
        return GetInterface(static_cast<IPropertyPage*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

STDMETHODIMP CDevicePropertyPage::SetPageSite(IPropertyPageSite* site) {
    // A frame sets its site once, then takes it away (null) before it lets go.
    if (site && m_site) return E_UNEXPECTED;
    m_site = site;
    return S_OK;
}

STDMETHODIMP CDevicePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count && !objects) return E_POINTER;
    // The store that Activate read from must also be the one Apply writes to, so it cannot be
    // exchanged while the dialog exists.
    if (m_dialog) return E_UNEXPECTED;  // the objects of an open page stay
    // Any earlier store is released first, since GetAddressOf below hands out the pointer's
    // storage without releasing what it holds. A call with a count of 0 therefore simply lets go
    // of the device, and Activate then fails until another is set.
    m_store.Reset();
    // The first object that is one of our devices; a frame may pass others.
    for (ULONG i = 0; i < count; ++i) {
        if (!objects[i]) continue;
        if (SUCCEEDED(objects[i]->QueryInterface(IID_IDeviceSettingsStore,
                                                 reinterpret_cast<void**>(m_store.GetAddressOf()))))
            return S_OK;
    }
    return count ? E_NOINTERFACE : S_OK;
}

STDMETHODIMP CDevicePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (!parent) return E_INVALIDARG;
    if (!m_store || m_dialog) return E_UNEXPECTED;
    DeviceSettings settings;
    // The settings are read before any window is made, so a failing store leaves nothing to undo.
    HRESULT hr = m_store->ReadSettings(&settings);
    if (FAILED(hr)) return hr;

    HWND dialog = CreateDialogParamW(m_resources, MAKEINTRESOURCEW(IDD_DEVICE_PAGE), parent,
                                     DialogProc, reinterpret_cast<LPARAM>(this));
    if (!dialog) {
        // The error is taken at once, before another call can replace it. An error of 0 would
        // convert to S_OK and report success without a dialog, hence E_FAIL.
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // DialogProc ignores messages until this is set, so notifications sent during creation do not
    // reach OnCommand.
    m_dialog = dialog;
    m_sheet = nullptr;
    // The hook lets the page hear the property sheet's notifications to the parent. If it cannot
    // be set, m_parent keeps its value and ParentHook never learns the sheet, so PSM_CHANGED is
    // not sent; the frame is still told through the site.
    if (SetWindowSubclass(parent, ParentHook, kParentHookId, reinterpret_cast<DWORD_PTR>(this)))
        m_parent = parent;
    // The list is taken once per activation. The combo box items and every later lookup by number
    // depend on this same list.
    m_monitorList = m_monitors ? m_monitors() : std::vector<DeviceMonitor>();
    Fill(settings);
    m_dirty = false;
    // MoveWindow wants a width and height where the frame gives edges: left 10 and right 410 make
    // a width of 400.
    MoveWindow(m_dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
}

STDMETHODIMP CDevicePropertyPage::Deactivate() {
    if (!m_dialog) return E_UNEXPECTED;
    // Whatever was not applied is dropped with the dialog.
    if (m_parent) RemoveWindowSubclass(m_parent, ParentHook, kParentHookId);
    m_parent = nullptr;
    m_sheet = nullptr;
    DestroyWindow(m_dialog);
    m_dialog = nullptr;
    m_dirty = false;
    return S_OK;
}

SIZE CDevicePropertyPage::PageSize() {
    // Measured once and then kept, so later calls create no further window.
    if (m_size.cx > 0) return m_size;
    // The dialog manager turns the template's dialog units into pixels for its
    // font; a hidden copy gives the same size the page will have.
    HWND probe = CreateDialogParamW(m_resources, MAKEINTRESOURCEW(IDD_DEVICE_PAGE),
                                    GetDesktopWindow(), DialogProc, 0);
    // This fallback is not stored, so the next call tries to measure again.
    if (!probe) return kFallbackSize;
    RECT r = {};
    GetWindowRect(probe, &r);
    DestroyWindow(probe);
    m_size = {r.right - r.left, r.bottom - r.top};
    // The rectangle starts at zero, so a failed GetWindowRect also ends here. Unlike the fallback
    // above, this one is kept.
    if (m_size.cx <= 0 || m_size.cy <= 0) m_size = kFallbackSize;
    return m_size;
}

STDMETHODIMP CDevicePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    // The size counts the terminator: seven letters and the zero make 8 characters, 16 bytes. The
    // copy lives in task memory because the caller of GetPageInfo frees it, and it is made before
    // info is touched, so a failure leaves the structure as it was.
    const size_t bytes = sizeof(kPageTitle);
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!title) return E_OUTOFMEMORY;
    memcpy(title, kPageTitle, bytes);
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    info->size = PageSize();
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CDevicePropertyPage::Show(UINT command) {
    if (!m_dialog) return E_UNEXPECTED;
    ShowWindow(m_dialog, static_cast<int>(command));
    return S_OK;
}

STDMETHODIMP CDevicePropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!m_dialog) return E_UNEXPECTED;
    MoveWindow(m_dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
}

STDMETHODIMP CDevicePropertyPage::IsPageDirty() {
    if (!m_dialog) return S_FALSE;
    // The flag stays set until an Apply or a Deactivate, even if the user types the old value
    // back.
    if (m_dirty) return S_OK;
    // Controls set without a notification (CB_SETCURSEL, BM_SETCHECK) count too.
    DeviceSettings now;
    std::wstring message;
    // Controls that cannot be read hold something other than the loaded settings, so they count as
    // a change. The message is dropped here; Apply is what shows it.
    if (!ReadControls(&now, &message)) return S_OK;
    return SameSettings(now, m_loaded) ? S_FALSE : S_OK;
}

STDMETHODIMP CDevicePropertyPage::Apply() {
    if (!m_dialog) return E_UNEXPECTED;
    if (!m_store) return E_UNEXPECTED;
    DeviceSettings settings;
    std::wstring message;
    if (!ReadControls(&settings, &message)) {
        SetStatus(message + L" Nothing was saved.", true);
        return E_INVALIDARG;
    }
    // With nothing changed the store is not written. This also makes a second Apply right after a
    // successful one harmless, as when ParentHook has applied and the frame then calls Apply
    // itself.
    if (!m_dirty && SameSettings(settings, m_loaded)) return S_OK;
    const HRESULT hr = m_store->SaveSettings(&settings);
    if (FAILED(hr)) {
        std::wostringstream text;
        text << L"The settings could not be saved (error 0x" << std::hex
             << static_cast<unsigned long>(hr) << L"). Nothing was changed.";
        SetStatus(text.str(), true);
        return hr;
    }
    // Only a successful save moves the baseline. After a failure m_loaded and m_dirty keep their
    // values, so the page still counts as changed and can be applied again.
    m_loaded = settings;
    m_dirty = false;
    // Tells the sheet that this page has no changes left. The page is named by m_parent, the
    // window the sheet knows, not by the inner dialog.
    if (m_sheet) SendMessageW(m_sheet, PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_parent), 0);
    SetStatus(L"Saved.");
    return S_OK;
}

STDMETHODIMP CDevicePropertyPage::TranslateAccelerator(MSG* msg) {
    if (!msg) return E_POINTER;
    // Lets the dialog handle its keyboard input, such as Tab between controls. S_FALSE hands the
    // message back to the frame for its own handling.
    if (m_dialog && IsDialogMessageW(m_dialog, msg)) return S_OK;
    return S_FALSE;
}

// The dialog
// --------------------------------------------------------------------

INT_PTR CALLBACK CDevicePropertyPage::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Activate passes the page and PageSize passes 0. The stored value is what later messages
        // use to find their page.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    auto* page = reinterpret_cast<CDevicePropertyPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Filters out the measuring copy, which has no page, and messages that arrive while Activate
    // is still creating the dialog.
    if (!page || page->m_dialog != dialog) return FALSE;
    if (message == WM_COMMAND) {
        page->OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    }
    if (message == WM_CTLCOLORSTATIC && page->m_refused &&
        reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_STATUS)) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kRefusalColour);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        // For this message a dialog procedure returns the brush itself rather than TRUE. System
        // colour brushes belong to Windows and must not be deleted.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return FALSE;
}

void CDevicePropertyPage::OnCommand(WORD id, WORD code) {
    // Setting an edit control's text sends EN_CHANGE at once, so without this test filling the
    // page would mark it dirty.
    if (m_filling) return;
    switch (id) {
        case IDC_REGION_MONITOR:
        case IDC_REGION_RECT:
        case IDC_REGION_FOLLOW:
        case IDC_REGION_WINDOW:
            if (code != BN_CLICKED) return;
            // The enabled fields and the rectangle shown depend on the choice, so they are brought
            // up to date before the frame hears of the change.
            UpdateRegionControls();
            break;
        case IDC_WINDOW_CLIENT:
        case IDC_WINDOW_WHOLE:
            if (code != BN_CLICKED) return;
            break;
        case IDC_MONITOR:
            if (code != CBN_SELCHANGE) return;
            UpdateRegionControls();
            break;
        case IDC_PIXEL_FORMAT:
        case IDC_ROUTE:
            if (code != CBN_SELCHANGE) return;
            break;
        case IDC_CURSOR:
        case IDC_CLICKS:
        case IDC_WINDOW_COVERED:
            if (code != BN_CLICKED) return;
            break;
        default:
            if (code != EN_CHANGE) return;
            bool edit = false;
            for (UINT control : kEditControls) edit = edit || control == id;
            if (!edit) return;
            break;
    }
    MarkDirty();
}

void CDevicePropertyPage::MarkDirty() {
    const bool was = m_dirty;
    m_dirty = true;
    // The site and sheet are told only on the step from clean to dirty, so typing ten characters
    // notifies them once. A successful Apply clears the flag and the next edit notifies again.
    if (was) return;
    if (m_site) m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    if (m_sheet) SendMessageW(m_sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(m_parent), 0);
}

LRESULT CALLBACK CDevicePropertyPage::ParentHook(HWND parent, UINT message, WPARAM wParam,
                                                 LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    auto* page = reinterpret_cast<CDevicePropertyPage*>(self);
    // lParam is tested because it is read as an NMHDR below. Everything the hook does not handle
    // goes on to the parent's own procedure.
    if (message != WM_NOTIFY || !lParam || !page->m_dialog)
        return DefSubclassProc(parent, message, wParam, lParam);
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    // Only the sheet the parent belongs to: other notifications are not ours.
    if (!header->hwndFrom || header->hwndFrom != GetParent(parent))
        return DefSubclassProc(parent, message, wParam, lParam);
    // The sheet's window becomes known only through its notifications. Until one arrives m_sheet
    // is null, and MarkDirty and Apply skip their messages to it.
    if (header->code == PSN_SETACTIVE) page->m_sheet = header->hwndFrom;
    if (header->code == PSN_APPLY) {
        page->m_sheet = header->hwndFrom;
        // On success the notification still travels on to the parent below; on failure it stops
        // here, so the parent's own handling of it does not run.
        if (FAILED(page->Apply())) {
            // The sheet stays open on this page, with the page's message.
            SetWindowLongPtrW(parent, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
            return PSNRET_INVALID_NOCHANGEPAGE;
        }
    }
    return DefSubclassProc(parent, message, wParam, lParam);
}

// The monitor is the answer when none of the other three buttons is checked, so there is always a
// choice.
int CDevicePropertyPage::RegionChoice() const {
    for (int id : {IDC_REGION_RECT, IDC_REGION_FOLLOW, IDC_REGION_WINDOW})
        if (IsDlgButtonChecked(m_dialog, id) == BST_CHECKED) return id;
    return IDC_REGION_MONITOR;
}

// Enables only the fields of the chosen region kind. Choosing the monitor also replaces the
// rectangle's text with that monitor's bounds, whereas the other choices leave the text alone.
void CDevicePropertyPage::UpdateRegionControls() {
    const int choice = RegionChoice();
    const bool window = choice == IDC_REGION_WINDOW;
    EnableWindow(GetDlgItem(m_dialog, IDC_MONITOR), choice == IDC_REGION_MONITOR);
    EnableWindow(GetDlgItem(m_dialog, IDC_RECT), choice == IDC_REGION_RECT);
    EnableWindow(GetDlgItem(m_dialog, IDC_FOLLOW), choice == IDC_REGION_FOLLOW);
    for (int id : {IDC_WINDOW, IDC_WINDOW_CLIENT, IDC_WINDOW_WHOLE, IDC_WINDOW_COVERED})
        EnableWindow(GetDlgItem(m_dialog, id), window);
    if (choice != IDC_REGION_MONITOR) return;
    // While a monitor is chosen, the rectangle shows where it is, as a start for
    // one of the user's own.
    LRESULT number = 0;
    const DeviceMonitor* monitor = nullptr;
    if (SelectedData(m_dialog, IDC_MONITOR, &number))
        monitor = MonitorNumber(m_monitorList, static_cast<LONG>(number));
    // The earlier value is restored rather than cleared, because Fill calls this with the flag
    // already set. Clearing it would let the rest of Fill mark the page dirty.
    const bool filling = m_filling;
    m_filling = true;
    SetDlgItemTextW(m_dialog, IDC_RECT, monitor ? RegionText(monitor->rect).c_str() : L"");
    m_filling = filling;
}

void CDevicePropertyPage::Fill(const DeviceSettings& s) {
    m_filling = true;
    // This is the baseline for SameSettings, and the source of the values ReadControls carries
    // over from settings that the page does not show or edit.
    m_loaded = s;
    HWND d = m_dialog;

    SendDlgItemMessageW(d, IDC_MONITOR, CB_RESETCONTENT, 0, 0);
    AddItem(d, IDC_MONITOR, MonitorLabel(0, PrimaryOf(m_monitorList)), 0, s.monitor == 0);
    for (size_t i = 0; i < m_monitorList.size(); ++i) {
        const LONG number = static_cast<LONG>(i + 1);
        AddItem(d, IDC_MONITOR, MonitorLabel(number, &m_monitorList[i]), number,
                s.monitor == number);
    }
    // A stored monitor that is not there now stays chosen until the user picks
    // another, so opening the page never changes it.
    if (s.monitor > 0 && static_cast<size_t>(s.monitor) > m_monitorList.size())
        AddItem(d, IDC_MONITOR, MonitorLabel(s.monitor, nullptr), s.monitor, true);

    CheckRadioButton(d, IDC_REGION_MONITOR, IDC_REGION_WINDOW, RegionChoiceOf(s));
    // This runs after the radio button and monitor item are set, since it reads both. The
    // rectangle it may write is set again below.
    UpdateRegionControls();
    // Beneath a followed region or a window the stored monitor and rectangle
    // are shown too: they are what the device returns to without them.
    const DeviceMonitor* monitor = MonitorNumber(m_monitorList, s.monitor);
    std::wstring rect = s.haveRegion ? RegionText(s.region)
                        : monitor    ? RegionText(monitor->rect)
                                     : std::wstring();
    SetDlgItemTextW(d, IDC_RECT, rect.c_str());
    SetDlgItemTextW(
        d, IDC_FOLLOW,
        s.follow ? FollowText(s.followWidth, s.followHeight, s.followDeadZone).c_str() : L"");
    SetDlgItemTextW(d, IDC_WINDOW,
                    s.haveWindow ? WindowFieldText(s.windowTitle, s.windowHandle).c_str() : L"");
    CheckRadioButton(d, IDC_WINDOW_CLIENT, IDC_WINDOW_WHOLE,
                     s.windowClient ? IDC_WINDOW_CLIENT : IDC_WINDOW_WHOLE);
    // A window chosen where there was none is captured covered unless unticked.
    CheckDlgButton(d, IDC_WINDOW_COVERED,
                   !s.haveWindow || s.windowCovered ? BST_CHECKED : BST_UNCHECKED);

    SetDlgItemInt(d, IDC_WIDTH, static_cast<UINT>(s.width), FALSE);
    SetDlgItemInt(d, IDC_HEIGHT, static_cast<UINT>(s.height), FALSE);
    SetDlgItemTextW(d, IDC_RATE, RateText(s.frameRate).c_str());

    SendDlgItemMessageW(d, IDC_PIXEL_FORMAT, CB_RESETCONTENT, 0, 0);
    for (const GUID& subtype : DeviceSubtypes(DevicePixelFormat::kRgb32)) {
        DevicePixelFormat format = DevicePixelFormat::kRgb32;
        // A subtype without an entry in kPixelFormats has no label or value here and is not
        // offered.
        if (!SubtypeFormat(subtype, &format)) continue;
        AddItem(d, IDC_PIXEL_FORMAT, FormatLabel(format), static_cast<LPARAM>(format),
                format == s.pixelFormat);
    }
    SendDlgItemMessageW(d, IDC_ROUTE, CB_RESETCONTENT, 0, 0);
    for (DeviceReadRoute route : kRoutes)
        AddItem(d, IDC_ROUTE, RouteLabel(route), static_cast<LPARAM>(route), route == s.route);
    CheckDlgButton(d, IDC_CURSOR, s.cursor ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(d, IDC_CLICKS, s.clicks ? BST_CHECKED : BST_UNCHECKED);
    SetStatus(L"");
    m_filling = false;
}

bool CDevicePropertyPage::ReadControls(DeviceSettings* out, std::wstring* message) const {
    HWND d = m_dialog;
    // Everything is gathered in a local record and copied out only at the end, so a refusal leaves
    // the caller's record unchanged. Reading stops at the first bad field, and the message names
    // that one.
    DeviceSettings s;
    s.screenRead = m_loaded.screenRead;  // not on the page: an apply keeps it as stored
    const int choice = RegionChoice();
    s.windowClient = IsDlgButtonChecked(d, IDC_WINDOW_WHOLE) != BST_CHECKED;
    s.windowCovered =
        choice == IDC_REGION_WINDOW && IsDlgButtonChecked(d, IDC_WINDOW_COVERED) == BST_CHECKED;
    if (choice == IDC_REGION_FOLLOW || choice == IDC_REGION_WINDOW) {
        // The monitor and rectangle beneath stay as stored.
        s.monitor = m_loaded.monitor;
        s.haveRegion = m_loaded.haveRegion;
        s.region = m_loaded.region;
    }
    if (choice == IDC_REGION_FOLLOW) {
        s.follow = ParseFollowText(ControlText(d, IDC_FOLLOW), &s.followWidth, &s.followHeight,
                                   &s.followDeadZone);
        if (!s.follow) {
            *message =
                L"Follow the pointer: enter WxH from 64x36 to 7680x4320, or WxH,D with D below "
                L"half the smaller side.";
            return false;
        }
    } else if (choice == IDC_REGION_WINDOW) {
        s.haveWindow =
            ParseWindowField(ControlText(d, IDC_WINDOW), &s.windowTitle, &s.windowHandle);
        if (!s.haveWindow) {
            *message =
                L"Window: enter part of its title (1 to 256 characters) or its handle as "
                L"handle:0x1A2B.";
            return false;
        }
    } else if (choice == IDC_REGION_RECT) {
        s.haveRegion = true;
        if (!ParseRegionText(ControlText(d, IDC_RECT), &s.region)) {
            *message =
                L"Region: enter left,top,right,bottom with right above left and bottom above "
                L"top, each from -65536 to 65536.";
            return false;
        }
        s.monitor = m_loaded.monitor;  // kept for when the rectangle is cleared
    } else {
        LRESULT number = 0;
        // The bounds are tested before the number is narrowed to LONG.
        if (!SelectedData(d, IDC_MONITOR, &number) || number < 0 || number > 64) {
            *message = L"Region: choose a monitor or enter a rectangle.";
            return false;
        }
        s.monitor = static_cast<LONG>(number);
    }

    LONG width = 0, height = 0;
    const bool counts = ParseCount(ControlText(d, IDC_WIDTH), &width) &&
                        ParseCount(ControlText(d, IDC_HEIGHT), &height);
    // Zero means the region's own size only when both fields are zero. 0 x 720 falls through to
    // the range check and is refused, as 1280 x 0 is.
    const bool regionSize = counts && width == 0 && height == 0;
    if (!counts || (!regionSize && (width < kDeviceMinWidth || width > kDeviceMaxWidth ||
                                    height < kDeviceMinHeight || height > kDeviceMaxHeight))) {
        *message =
            L"Output size: enter a width from 64 to 7680 and a height from 36 to 4320, or 0 x 0 "
            L"for the region's own size.";
        return false;
    }
    s.width = width;
    s.height = height;

    const std::wstring rate = ControlText(d, IDC_RATE);
    if (rate == RateText(m_loaded.frameRate)) {
        s.frameRate = m_loaded.frameRate;  // the shown text may round the stored rate
    } else if (!ParseRateText(rate, &s.frameRate)) {
        *message = L"Frame rate: enter a number of frames per second from 1 to 100.";
        return false;
    }

    LRESULT format = 0;
    if (!SelectedData(d, IDC_PIXEL_FORMAT, &format) || !KnownFormat(format)) {
        *message = L"Pixel format: choose one.";
        return false;
    }
    s.pixelFormat = static_cast<DevicePixelFormat>(format);
    LRESULT route = 0;
    if (!SelectedData(d, IDC_ROUTE, &route) ||
        std::find(std::begin(kRoutes), std::end(kRoutes), static_cast<DeviceReadRoute>(route)) ==
            std::end(kRoutes)) {
        *message = L"Screen read: choose one.";
        return false;
    }
    s.route = static_cast<DeviceReadRoute>(route);
    s.cursor = IsDlgButtonChecked(d, IDC_CURSOR) == BST_CHECKED;
    s.clicks = IsDlgButtonChecked(d, IDC_CLICKS) == BST_CHECKED;
    *out = s;
    return true;
}

void CDevicePropertyPage::SetStatus(const std::wstring& text, bool refusal) {
    // Set before the text, because repainting the status control asks DialogProc for its colour,
    // which depends on this flag.
    m_refused = refusal;
    if (!m_dialog) return;
    SetDlgItemTextW(m_dialog, IDC_STATUS, text.c_str());
    // Forces a repaint with the background erased, so the colour follows the flag over the whole
    // control.
    InvalidateRect(GetDlgItem(m_dialog, IDC_STATUS), nullptr, TRUE);
}
