// Bundles the front end's bridge modules (lib/bridgeEntry.ts) into one classic script that the
// suite evaluates in the host's page through the inspector. The lazily imported script
// interface is folded into the bundle, since the page can load scripts only from its own
// embedded files.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

export async function bundleBridge({ updateOrigin }) {
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: fileURLToPath(new URL('.', import.meta.url)),
    define: { 'import.meta.env.VITE_UPDATE_ORIGIN': JSON.stringify(updateOrigin) },
    build: {
      write: false,
      minify: false,
      lib: { entry: fileURLToPath(new URL('./bridgeEntry.ts', import.meta.url)), formats: ['iife'], name: 'qvBridgeBundle' },
    },
  });
  const output = (Array.isArray(out) ? out[0] : out).output;
  return output.find((chunk) => chunk.type === 'chunk').code;
}
