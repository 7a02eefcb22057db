/* Native libopus on the same signal as the WebAssembly builds: milliseconds per 20 ms frame to
 * encode and to decode (48 kHz mono, voice application, 24 kb/s, libopus's other defaults), and
 * hashes of the packets and the decoded samples. Linked against the system's libopus or against
 * a native build of the WebAssembly builds' sources. */
#include <opus.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { FRAME = 960, MAX_PACKET = 3828 };

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s signal.s16le\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  fseek(f, 0, SEEK_END);
  long bytes = ftell(f);
  fseek(f, 0, SEEK_SET);
  int frames = (int)(bytes / (FRAME * 2));
  opus_int16* pcm = malloc((size_t)frames * FRAME * 2);
  if (!pcm || fread(pcm, FRAME * 2, (size_t)frames, f) != (size_t)frames) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  fclose(f);

  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  if (!enc || !dec) {
    fprintf(stderr, "opus: %s\n", opus_strerror(err));
    return 1;
  }
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
  unsigned char* packets = malloc((size_t)frames * MAX_PACKET);
  int* lengths = malloc((size_t)frames * sizeof(int));
  opus_int16 out[5760];

  double t0 = now_ms();
  long total = 0;
  for (int i = 0; i < frames; i++) {
    lengths[i] = opus_encode(enc, pcm + (size_t)i * FRAME, FRAME, packets + (size_t)i * MAX_PACKET,
                             MAX_PACKET);
    total += lengths[i];
  }
  double t1 = now_ms();
  long samples = 0;
  for (int i = 0; i < frames; i++) {
    samples += opus_decode(dec, packets + (size_t)i * MAX_PACKET, lengths[i], out, 5760, 0);
  }
  double t2 = now_ms();
  /* FNV-1a over each packet's length (two bytes, low first) and bytes, as the page hashes. */
  unsigned hash = 0x811c9dc5u;
  for (int i = 0; i < frames; i++) {
    const unsigned char* p = packets + (size_t)i * MAX_PACKET;
    hash = (hash ^ (unsigned)(lengths[i] & 0xff)) * 0x01000193u;
    hash = (hash ^ (unsigned)(lengths[i] >> 8)) * 0x01000193u;
    for (int k = 0; k < lengths[i]; k++) hash = (hash ^ p[k]) * 0x01000193u;
  }
  if (samples != (long)frames * FRAME) {
    fprintf(stderr, "decoded %ld samples of %ld\n", samples, (long)frames * FRAME);
    return 1;
  }
  /* The same hash over the decoded samples (16-bit, low byte first), from a second decoder
   * outside the timed loop. */
  unsigned pcm_hash = 0x811c9dc5u;
  if (opus_decoder_init(dec, 48000, 1) != OPUS_OK) return 1;
  for (int i = 0; i < frames; i++) {
    int n = opus_decode(dec, packets + (size_t)i * MAX_PACKET, lengths[i], out, 5760, 0);
    for (int k = 0; k < n; k++) {
      pcm_hash = (pcm_hash ^ (unsigned)(out[k] & 0xff)) * 0x01000193u;
      pcm_hash = (pcm_hash ^ (unsigned)((out[k] >> 8) & 0xff)) * 0x01000193u;
    }
  }
  printf(
      "{\"frames\":%d,\"encodeMs\":%.5f,\"decodeMs\":%.5f,\"bytes\":%ld,\"hash\":\"%08x\","
      "\"pcmHash\":\"%08x\"}\n",
      frames, (t1 - t0) / frames, (t2 - t1) / frames, total, hash, pcm_hash);
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  free(pcm);
  free(packets);
  free(lengths);
  return 0;
}
