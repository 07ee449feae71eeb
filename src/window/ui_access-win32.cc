// What a screen reader reads of the launcher's drawn controls. Windows'
// standard proxy already knows a check box and a push button by their style;
// others (Wine's among them) read every button as a plain client area and a
// label without its role. So a drawn control answers WM_GETOBJECT with the
// standard object, its role and state made plain: the system's proxy serves
// everything else. oleacc, ole32 and oleaut32 load from the system directory
// the first time a screen reader asks.
#include <windows.h>
// windows.h first.
#include <oleacc.h>

#include "support/win32.h"
#include "window/ui-win32.h"
#include "window/ui_access-win32.h"
#include "window/winapi-win32.h"

namespace window {

namespace {

struct accessLibs {
  HRESULT(WINAPI* createStd)(HWND, LONG, REFIID, void**) = nullptr;
  LRESULT(WINAPI* lresultFrom)(REFIID, WPARAM, LPUNKNOWN) = nullptr;
  BSTR(WINAPI* allocString)(const OLECHAR*) = nullptr;
  bool ready = false;
};

const accessLibs& libs() {
  static accessLibs l = [] {
    accessLibs a;
    using coInitFn = HRESULT(WINAPI*)(LPVOID, DWORD);
    // The proxy is handed across processes through COM, on this (the window's) thread.
    auto coInit = support::SystemProc<coInitFn>(support::LoadSystemLibrary(L"ole32.dll"), "CoInitializeEx");
    if (!coInit || FAILED(coInit(nullptr, COINIT_APARTMENTTHREADED))) return a;
    HMODULE oleacc = support::LoadSystemLibrary(L"oleacc.dll");
    a.createStd = support::SystemProc<decltype(a.createStd)>(oleacc, "CreateStdAccessibleObject");
    a.lresultFrom = support::SystemProc<decltype(a.lresultFrom)>(oleacc, "LresultFromObject");
    a.allocString =
        support::SystemProc<decltype(a.allocString)>(support::LoadSystemLibrary(L"oleaut32.dll"), "SysAllocString");
    a.ready = a.createStd && a.lresultFrom && a.allocString;
    return a;
  }();
  return l;
}

bool isSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The standard object of a control with the role it has on screen, its name
// the control's text and, for the check box, its checked state.
class drawnControl : public IAccessible {
 public:
  drawnControl(HWND hwnd, accessRole role, IAccessible* std) : hwnd_(hwnd), role_(role), std_(std) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) {
      std_->Release();
      delete this;
    }
    return static_cast<ULONG>(n);
  }

  // IDispatch: screen readers call IAccessible directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible: what the control is, ours; the rest, the standard object's.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!isSelf(child) || !name) return std_->get_accName(child, name);
    *name = libs().allocString(support::Widen(getText(hwnd_)).c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!isSelf(child) || !role) return std_->get_accRole(child, role);
    role->vt = VT_I4;
    role->lVal = role_ == accessCheckBox     ? ROLE_SYSTEM_CHECKBUTTON
                 : role_ == accessPushButton ? ROLE_SYSTEM_PUSHBUTTON
                                             : ROLE_SYSTEM_STATICTEXT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    HRESULT hr = std_->get_accState(child, state);
    if (!isSelf(child) || !state || FAILED(hr) || state->vt != VT_I4) return hr;
    if (!IsWindowEnabled(hwnd_)) state->lVal |= STATE_SYSTEM_UNAVAILABLE;
    if (role_ == accessStaticText) state->lVal |= STATE_SYSTEM_READONLY;
    if (role_ == accessCheckBox) {
      state->lVal &= ~STATE_SYSTEM_CHECKED;
      if (SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED) state->lVal |= STATE_SYSTEM_CHECKED;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    if (!isSelf(child) || !action || role_ == accessStaticText) return std_->get_accDefaultAction(child, action);
    const wchar_t* what = role_ == accessPushButton                               ? L"Press"
                          : SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"Uncheck"
                                                                                  : L"Check";
    *action = libs().allocString(what);
    return *action ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    if (!isSelf(child) || role_ == accessStaticText) return std_->accDoDefaultAction(child);
    // As a click: the window handles it as it handles the mouse.
    PostMessageW(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd_), BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd_));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** p) override { return std_->get_accParent(p); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* n) override { return std_->get_accChildCount(n); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT c, IDispatch** p) override { return std_->get_accChild(c, p); }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT c, BSTR* v) override { return std_->get_accValue(c, v); }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT c, BSTR* d) override { return std_->get_accDescription(c, d); }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT c, BSTR* h) override { return std_->get_accHelp(c, h); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* f, VARIANT c, long* t) override {
    return std_->get_accHelpTopic(f, c, t);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT c, BSTR* k) override {
    return std_->get_accKeyboardShortcut(c, k);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* f) override { return std_->get_accFocus(f); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* s) override { return std_->get_accSelection(s); }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT c) override { return std_->accSelect(flags, c); }
  HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT c) override {
    return std_->accLocation(x, y, w, h, c);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* end) override {
    return std_->accNavigate(dir, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* c) override { return std_->accHitTest(x, y, c); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  virtual ~drawnControl() = default;

  LONG refs_ = 1;
  HWND hwnd_;
  accessRole role_;
  IAccessible* std_;
};

}  // namespace

bool answerGetObject(HWND hwnd, accessRole role, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (static_cast<LONG>(lp) != OBJID_CLIENT) return false;
  const accessLibs& l = libs();
  if (!l.ready) return false;
  IAccessible* std = nullptr;
  if (FAILED(l.createStd(hwnd, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&std))) || !std) {
    return false;
  }
  auto* control = new drawnControl(hwnd, role, std);
  *result = l.lresultFrom(__uuidof(IAccessible), wp, static_cast<IAccessible*>(control));
  // The result holds its own reference when it succeeded.
  control->Release();
  return *result > 0;
}

}  // namespace window
