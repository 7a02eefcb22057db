// Test builds only (QV_E2E_HOOKS): the end-to-end suites run their own update server and signing
// key, named by QV_E2E_UPDATE_ENDPOINT and QV_E2E_UPDATE_PUBLIC_KEY, and may shorten the stall
// window and the package's deadline (QV_E2E_UPDATE_STALL_MS, QV_E2E_UPDATE_DEADLINE_MS) so that
// a stalled or overlong download is given up within a test's time. Only the files compiled with
// the hooks include this, so the shipped program holds no code that reads them.
#pragma once

#ifndef QV_E2E_HOOKS
#error "shell/update_test_overrides.h belongs to the test builds alone"
#endif

#include <chrono>
#include <cstdlib>

#include "shell/signed_updater.h"

namespace qv::shell {

inline void apply_update_test_overrides(UpdaterSettings& settings) {
  if (const char* e = std::getenv("QV_E2E_UPDATE_ENDPOINT")) settings.endpoint_template = e;
  if (const char* k = std::getenv("QV_E2E_UPDATE_PUBLIC_KEY")) settings.public_key = k;
  if (const char* ms = std::getenv("QV_E2E_UPDATE_STALL_MS")) {
    settings.answer_limits.stall_window = settings.package_limits.stall_window =
        std::chrono::milliseconds(std::atoll(ms));
  }
  if (const char* ms = std::getenv("QV_E2E_UPDATE_DEADLINE_MS")) {
    settings.package_limits.deadline = std::chrono::milliseconds(std::atoll(ms));
  }
}

}  // namespace qv::shell
