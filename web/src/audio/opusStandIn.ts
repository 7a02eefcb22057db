// Stand-ins for the codec in unit tests of what surrounds it: loading succeeds at once, the
// encoder gives one byte a frame and the decoder a frame of constant samples.
import type * as Opus from "./opus";

export function opusStandIn(real: typeof Opus): typeof Opus {
  return {
    ...real,
    loadOpus: async () => ({}) as Opus.OpusLib,
    OpusEncoder: class {
      encode = () => new Uint8Array(1);
      destroy = () => {};
    } as unknown as typeof Opus.OpusEncoder,
    OpusDecoder: class {
      decode = () => new Int16Array(960).fill(1000);
      decodeLost = () => new Int16Array(960);
      destroy = () => {};
    } as unknown as typeof Opus.OpusDecoder,
  };
}
