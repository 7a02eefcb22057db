// Loaded on demand: gives the address of the plain codec build.
export default new URL("./opus.wasm", import.meta.url).href;
