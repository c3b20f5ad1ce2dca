'use strict';

// What the launcher of the post-commit hook imports. It passes an object, and the native function takes JSON text.
const zarvick = require('./index.js');

exports.linkGitCommit = (options) => zarvick.linkGitCommit(JSON.stringify(options));
