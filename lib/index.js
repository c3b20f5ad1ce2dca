'use strict';

const path = require('node:path');

const MODULE_PATH = path.join(__dirname, '..', 'build', 'zarvick.node');

try {
  module.exports = require(MODULE_PATH);
} catch (cause) {
  throw new Error(
    `zarvick could not load its native module on ${process.platform}-${process.arch} (Node ${process.version}): ` +
      `${cause.message.split('\n')[0]}\n` +
      "The packed module needs Linux with glibc 2.34 or later and GCC's libgcc_s, on the processor it was built for. " +
      'Elsewhere, build it ' +
      'for this platform with "npm run build" in a checkout of zarvick.',
    { cause },
  );
}
