// Folder paths as the visibility screens show them: the person's home folder reads "~", so the
// part that tells folders apart is what fits on the line.

// A home folder at the start of a path: /Users/<name> (macOS), /home/<name> (Linux) or
// <drive>:\Users\<name> (Windows, either slash), followed by the end or a separator.
const HOME = [/^\/Users\/[^/]+(?=\/|$)/, /^\/home\/[^/]+(?=\/|$)/, /^[A-Za-z]:[\\/]Users[\\/][^\\/]+(?=[\\/]|$)/i];

/** The path with a leading home folder replaced by "~"; any other path as it is. */
export function shortenHome(path: string): string {
  for (const home of HOME) {
    const found = home.exec(path);
    if (found !== null) return `~${path.slice(found[0].length)}`;
  }
  return path;
}
