#include "shell/shell_options.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(LoopbackCertOption, ReadsEitherFormAndTheLastOneGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
  };
  for (const Case& c : std::vector<Case>{
           {{"radio"}, ""},
           {{"radio", "--trust-loopback-cert", "a.crt"}, "a.crt"},
           {{"radio", "--trust-loopback-cert=b.crt"}, "b.crt"},
           {{"radio", "--trust-loopback-cert=a=b.crt"}, "a=b.crt"},
           {{"radio", "--trust-loopback-cert", "a.crt", "--trust-loopback-cert=b.crt"}, "b.crt"},
           // Without its file the option is not given; the program's own name is no option.
           {{"radio", "--trust-loopback-cert"}, ""},
           {{"--trust-loopback-cert=a.crt"}, ""},
           {{"radio", "--trust-loopback-certificate=a.crt"}, ""},
       }) {
    EXPECT_EQ(loopback_cert_option(c.args), c.file) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace qv::shell
