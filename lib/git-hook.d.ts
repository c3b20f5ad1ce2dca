import type { GitLinkOptions } from './index.js';

/** The package's `linkGitCommit`, taking its options as an object, as the post-commit hook's launcher passes them. */
export function linkGitCommit(options: GitLinkOptions): Promise<string>;
