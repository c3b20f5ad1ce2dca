import path from 'node:path';

import { modulePath } from './zarvick.mjs';

const SHIM = path.join(modulePath, modulePath.endsWith('.node') ? '..' : 'build', 'shim.so');

/** The variables that preload shim.c into a child process with these settings. */
export function shimEnvironment({
  directory,
  killAt,
  killAtSync,
  failAt,
  failUntil = failAt,
  errno,
  countTo,
  logOpensTo,
  stopOpening,
  stopAtOpen,
}) {
  const settings = {
    DIRECTORY: directory,
    KILL_AT: killAt,
    KILL_AT_SYNC: killAtSync,
    FAIL_AT: failAt,
    FAIL_UNTIL: failUntil,
    ERRNO: errno,
    COUNT_TO: countTo,
    OPENS_TO: logOpensTo,
    STOP_OPENING: stopOpening,
    STOP_AT_OPEN: stopAtOpen,
  };
  const given = Object.entries(settings).filter(([, value]) => value !== undefined);
  return {
    // A sanitizer's runtime must come first.
    LD_PRELOAD: [process.env.LD_PRELOAD, SHIM].filter(Boolean).join(':'),
    ...Object.fromEntries(given.map(([name, value]) => [`ZARVICK_TEST_SHIM_${name}`, String(value)])),
  };
}
