/*
 * Answers WM_GETOBJECT for the text display's window with a COM object that reports its text,
 * role, state and place. AnswerGetObject makes one MemoAccessible per request for the client area
 * and hands it to oleacc, which turns it into the message's result; other requests go to
 * DefWindowProcW. The object keeps nothing but the window handle and a reference count and reads
 * the window anew on each call, so it may outlive the window. The library functions come from
 * Load, which looks them up once; a null pointer there means the function is missing and is
 * checked before use.
 */
#include "ui/win32/memo_accessible.h"

#include <oleacc.h>

#include <string>

namespace {

// The two calls of the accessibility libraries the object needs, found
// when first asked for.
struct Library {
  // Stays null when one of the three libraries cannot be loaded or the export is missing, so
  // whoever takes a pointer from here tests it first.
  LRESULT(WINAPI* lresult_from_object)(REFIID, WPARAM, LPUNKNOWN) = nullptr;
  BSTR(WINAPI* alloc_string)(const OLECHAR*, UINT) = nullptr;
  HRESULT(WINAPI* standard_object)(HWND, LONG, REFIID, void**) = nullptr;
  HRESULT(WINAPI* initialize_com)(void*, DWORD) = nullptr;
};

// The static local runs the lookup once, even when threads race for it, and keeps a failed result
// too: there is no second try. The modules are not freed, since the pointers lead into them.
const Library& Load() {
  static const Library library = [] {
    Library loaded;
    HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
    HMODULE oleaut = LoadLibraryW(L"oleaut32.dll");
    HMODULE ole = LoadLibraryW(L"ole32.dll");
    // One missing library leaves all four pointers null, but a single missing export leaves just
    // its own pointer null.
    if (oleacc != nullptr && oleaut != nullptr && ole != nullptr) {
      loaded.initialize_com = reinterpret_cast<decltype(loaded.initialize_com)>(
          reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx")));
      loaded.lresult_from_object = reinterpret_cast<decltype(loaded.lresult_from_object)>(
          reinterpret_cast<void*>(GetProcAddress(oleacc, "LresultFromObject")));
      loaded.standard_object = reinterpret_cast<decltype(loaded.standard_object)>(
          reinterpret_cast<void*>(GetProcAddress(oleacc, "CreateStdAccessibleObject")));
      loaded.alloc_string = reinterpret_cast<decltype(loaded.alloc_string)>(
          reinterpret_cast<void*>(GetProcAddress(oleaut, "SysAllocStringLen")));
    }
    return loaded;
  }();
  return library;
}

// The object has no children, so methods that take a child id accept CHILDID_SELF alone and answer
// E_INVALIDARG to another id.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// Lives by its reference count: created with one reference that belongs to the creator, deleted by
// the Release that brings the count to zero. It must therefore be made with new and not be used
// after the last Release.
class MemoAccessible final : public IAccessible {
 public:
  explicit MemoAccessible(HWND window) : window_(window) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(IDispatch)) ||
        IsEqualIID(id, __uuidof(IAccessible))) {
      *object = static_cast<IAccessible*>(this);
      // The pointer handed out carries a reference of its own, which the caller gives back with
      // Release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after `delete this`.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: clients of this object call it directly.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (parent == nullptr) return E_POINTER;
    *parent = nullptr;
    const Library& library = Load();
    // S_FALSE with the null set above says that there is no parent to give, as when the window has
    // been destroyed.
    if (!IsWindow(window_) || library.standard_object == nullptr) return S_FALSE;
    // The window around the client area, as the system describes it.
    return library.standard_object(window_, OBJID_WINDOW, __uuidof(IDispatch),
                                   reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override {
    if (child == nullptr) return E_POINTER;
    *child = nullptr;
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    // S_FALSE with a null string means that the display has no name of its own; its text is
    // reported as the value instead.
    return IsSelf(child) ? S_FALSE : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    if (!IsSelf(child)) return E_INVALIDARG;
    if (!IsWindow(window_)) return E_FAIL;
    const Library& library = Load();
    if (library.alloc_string == nullptr) return E_FAIL;
    // One more than the length, for the terminator GetWindowTextW writes: a text of 5 characters
    // gets a buffer of 6, and the count of 5 returned then cuts the string back to the text alone.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window_, text.data(), static_cast<int>(text.size()))));
    *value = library.alloc_string(text.data(), static_cast<UINT>(text.size()));
    // The string belongs to the caller, who frees it; a null from the allocation is reported as
    // lack of memory.
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (role == nullptr) return E_POINTER;
    VariantInitLocal(role);
    if (!IsSelf(child)) return E_INVALIDARG;
    role->vt = VT_I4;
    role->lVal = ROLE_SYSTEM_TEXT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (state == nullptr) return E_POINTER;
    VariantInitLocal(state);
    if (!IsSelf(child)) return E_INVALIDARG;
    LONG flags = STATE_SYSTEM_FOCUSABLE;
    // A destroyed window is reported as unavailable and invisible with success, so a client that
    // still holds the object gets a state rather than an error.
    if (!IsWindow(window_)) {
      flags = STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE;
    } else {
      // GetFocus sees the focus of the calling thread's own queue, so this holds when the call
      // runs on the window's thread.
      if (GetFocus() == window_) flags |= STATE_SYSTEM_FOCUSED;
      if ((GetWindowLongW(window_, GWL_STYLE) & ES_READONLY) != 0) flags |= STATE_SYSTEM_READONLY;
      if (!IsWindowEnabled(window_)) flags |= STATE_SYSTEM_UNAVAILABLE;
      if (!IsWindowVisible(window_)) flags |= STATE_SYSTEM_INVISIBLE;
    }
    state->vt = VT_I4;
    state->lVal = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
    if (file != nullptr) *file = nullptr;
    if (topic != nullptr) *topic = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (focus == nullptr) return E_POINTER;
    VariantInitLocal(focus);
    if (!IsWindow(window_) || GetFocus() != window_) return S_FALSE;
    focus->vt = VT_I4;
    focus->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (selection == nullptr) return E_POINTER;
    VariantInitLocal(selection);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    if (!IsSelf(child)) return E_INVALIDARG;
    // Taking the focus is the one selection flag acted on; others are accepted without effect,
    // since there are no items to select.
    if ((flags & SELFLAG_TAKEFOCUS) != 0 && IsWindow(window_)) SetFocus(window_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT child) override {
    if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) {
      return E_POINTER;
    }
    if (!IsSelf(child)) return E_INVALIDARG;
    RECT client;
    if (!IsWindow(window_) || !GetClientRect(window_, &client)) return E_FAIL;
    // The rectangle is converted as two points to screen coordinates. A client area of 200 by 100
    // whose corner is at (50, 60) becomes (50, 60, 250, 160), from which width 200 and height 100
    // are taken again.
    MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
    *left = client.left;
    *top = client.top;
    *width = client.right - client.left;
    *height = client.bottom - client.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG, VARIANT, VARIANT* end) override {
    if (end != nullptr) VariantInitLocal(end);
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
    if (child == nullptr) return E_POINTER;
    VariantInitLocal(child);
    RECT client;
    if (!IsWindow(window_) || !GetClientRect(window_, &client)) return S_FALSE;
    POINT point{x, y};
    // GetClientRect starts at (0, 0), so the screen point has to be brought into the client area
    // before the test. PtInRect leaves out the right and bottom edges.
    ScreenToClient(window_, &point);
    if (!PtInRect(&client, point)) return S_FALSE;
    child->vt = VT_I4;
    child->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Zeroes the caller's variant instead of clearing it: an output variant may arrive
  // uninitialised, and VariantClear would try to free what its garbage points to.
  static void VariantInitLocal(VARIANT* variant) {
    ZeroMemory(variant, sizeof *variant);
    variant->vt = VT_EMPTY;
  }
  // The shared answer for texts the display does not have (description, help, shortcut, default
  // action): null with S_FALSE for the object itself.
  static HRESULT NoText(const VARIANT& child, BSTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    return IsSelf(child) ? S_FALSE : E_INVALIDARG;
  }

  HWND window_;
  LONG references_ = 1;
};

}  // namespace

LRESULT AnswerGetObject(HWND window, WPARAM wparam, LPARAM lparam) {
  // The object id is a negative 32-bit number, but a 64-bit lparam may carry it without sign
  // extension. Cutting to 32 bits first makes 0x00000000FFFFFFFC the -4 of OBJID_CLIENT.
  if (static_cast<LONG>(static_cast<DWORD>(lparam)) == OBJID_CLIENT) {
    const Library& library = Load();
    if (library.lresult_from_object != nullptr && library.initialize_com != nullptr) {
      // The object reaches the screen reader through COM's marshalling,
      // which needs COM on this thread: kept for the thread's life (a
      // second call only counts up; another model already set is fine).
      thread_local const bool com_ready = [&] {
        library.initialize_com(nullptr, COINIT_APARTMENTTHREADED);
        return true;
      }();
      static_cast<void>(com_ready);
      auto* object = new MemoAccessible(window);
      const LRESULT result = library.lresult_from_object(__uuidof(IAccessible), wparam, object);
      // Gives up the creator's reference. If the library took one of its own, the object lives on
      // for the client; if it failed, the object is deleted here.
      object->Release();
      return result;
    }
  }
  // Also reached for the client area when a needed library function is missing, so the system's
  // default object answers then.
  return DefWindowProcW(window, WM_GETOBJECT, wparam, lparam);
}

void NotifyValueChange(HWND window) {
  NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, window, OBJID_CLIENT, CHILDID_SELF);
}
