import { execFileSync } from 'node:child_process';

/** The text as one zstd frame. Its header declares the length, unless the frame is to look `streamed`. */
export function zstdFrame(text, { streamed = false } = {}) {
  const input = Buffer.from(text);
  const length = streamed ? '--no-content-size' : `--stream-size=${input.length}`;
  return execFileSync('zstd', ['--quiet', '--stdout', length], { input, maxBuffer: 1 << 30 });
}
