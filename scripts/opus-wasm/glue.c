/* Fixed-argument entries over libopus's variadic control calls, which cannot be called across
 * the WebAssembly module boundary, and the codec's fatal-error hook as a trap (no stdio). */
#include <opus.h>

__attribute__((noreturn)) void celt_fatal(const char* str, const char* file, int line) {
  (void)str;
  (void)file;
  (void)line;
  __builtin_trap();
}

int opus_encoder_ctl_set(OpusEncoder* st, int request, int value) {
  return opus_encoder_ctl(st, request, (opus_int32)value);
}

/* A getter answers the value, or the negative libopus error code. */
int opus_encoder_ctl_get(OpusEncoder* st, int request) {
  opus_int32 value = 0;
  int rc = opus_encoder_ctl(st, request, &value);
  return rc < 0 ? rc : (int)value;
}

int opus_decoder_ctl_set(OpusDecoder* st, int request, int value) {
  return opus_decoder_ctl(st, request, (opus_int32)value);
}

int opus_decoder_ctl_get(OpusDecoder* st, int request) {
  opus_int32 value = 0;
  int rc = opus_decoder_ctl(st, request, &value);
  return rc < 0 ? rc : (int)value;
}
