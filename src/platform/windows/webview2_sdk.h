// The WebView2 SDK's header as this build uses it, with the few helpers its COM interfaces need
// under mingw-w64: an owning interface pointer, callback objects for the SDK's handler
// interfaces, the SDK's strings and a Windows error's text.
//
// The SDK's include folder and the folder of the generated webview2_uuids.h (which gives every
// interface of WebView2.h its uuid, so that __uuidof and IID_PPV_ARGS work) are system include
// folders of the build.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <webview2_uuids.h>

#include "platform/windows/win32_error.h"
#include "shell/wide_text.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::windows_shell {

// Owns one reference to a COM interface.
template <class T>
class Com {
 public:
  Com() = default;
  Com(std::nullptr_t) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }

  // Takes over a reference the caller owns.
  static Com adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static Com share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: drops what is held and hands out the slot.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // The interface U of the same object; `hr` receives the query's result (E_POINTER when the
  // query succeeded without an interface).
  template <class U>
  Com<U> query(HRESULT* hr = nullptr) const {
    Com<U> out;
    HRESULT result = p_ ? p_->QueryInterface(IID_PPV_ARGS(out.put())) : E_POINTER;
    if (SUCCEEDED(result) && !out) result = E_POINTER;
    if (hr) *hr = result;
    return out;
  }

 private:
  T* p_ = nullptr;
};

template <class I, class Method>
class Callback;

// A COM object implementing the one-method handler interface I with a function.
template <class I, class... A>
class Callback<I, HRESULT (I::*)(A...)> final : public I {
 public:
  explicit Callback(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(I))) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// A handler object for the SDK's handler interface I, calling `fn` with Invoke's arguments.
template <class I, class F>
Com<I> callback(F&& fn) {
  return Com<I>::adopt(new Callback<I, decltype(&I::Invoke)>(std::forward<F>(fn)));
}

// A string the SDK handed out (freed with CoTaskMemFree), as UTF-8; empty for none.
std::string take_co_string(LPWSTR text);

}  // namespace qv::windows_shell
