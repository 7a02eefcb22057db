// Loaded on demand: gives the address of the SIMD codec build.
export default new URL("./simd.wasm", import.meta.url).href;
