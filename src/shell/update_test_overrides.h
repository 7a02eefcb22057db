// Test builds only (QV_E2E_HOOKS): the end-to-end suites run their own update server and signing
// key, named by QV_E2E_UPDATE_ENDPOINT and QV_E2E_UPDATE_PUBLIC_KEY. Only the files compiled with
// the hooks include this, so the shipped program holds no code that reads them.
#pragma once

#ifndef QV_E2E_HOOKS
#error "shell/update_test_overrides.h belongs to the test builds alone"
#endif

#include <cstdlib>

#include "shell/signed_updater.h"

namespace qv::shell {

inline void apply_update_test_overrides(UpdaterSettings& settings) {
  if (const char* e = std::getenv("QV_E2E_UPDATE_ENDPOINT")) settings.endpoint_template = e;
  if (const char* k = std::getenv("QV_E2E_UPDATE_PUBLIC_KEY")) settings.public_key = k;
}

}  // namespace qv::shell
