import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

/** A new repository on the branch "main". `git` runs the program in it and answers its trimmed output. */
export function repository(box, name) {
  const dir = box.path(name);
  fs.mkdirSync(dir, { recursive: true });
  const git = (...args) => execFileSync('git', args, { cwd: dir, encoding: 'utf8', stdio: 'pipe' }).trim();
  git('init', '--initial-branch=main');
  git('config', 'user.name', 'Ada');
  git('config', 'user.email', 'ada@example.com');

  /** Commits these files, keyed by name, and answers the commit's hash. */
  const commit = (files = {}) => {
    for (const [file, content] of Object.entries(files)) git('add', box.write(`${dir}/${file}`, content));
    git('commit', '--allow-empty', '--message=Change');
    return git('rev-parse', 'HEAD');
  };
  return { dir, git, commit };
}
