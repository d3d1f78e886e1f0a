// @vitest-environment node
// The page's top-level folders import each other without cycles: a folder that imports another
// never gets imported back, through any chain.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';

import { describe, expect, it } from 'vitest';

const SRC = import.meta.dirname;

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return path === join(SRC, 'test') ? [] : sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** The top-level folder a path of src/ lies in; '.' for the files at the top. */
function folderOf(path: string): string {
  const parts = relative(SRC, path).split(sep);
  return parts.length > 1 ? parts[0]! : '.';
}

/** The file a relative import names (a folder means its index). */
function resolveImport(from: string, spec: string): string {
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return base;
}

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)['"](\.{1,2}\/[^'"]*)['"]/gm;

/** Folder → the folders its files import (static, dynamic and type-only imports alike). */
function folderGraph(files: readonly string[], read: (file: string) => string): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  for (const file of files) {
    const from = folderOf(file);
    const targets = graph.get(from) ?? new Set<string>();
    graph.set(from, targets);
    for (const match of read(file).matchAll(IMPORT)) {
      const to = folderOf(resolveImport(file, match[1]!));
      if (to !== from) targets.add(to);
    }
  }
  return graph;
}

/** The edges that lie on a cycle: those between two folders that reach each other. */
function cycleEdges(graph: ReadonlyMap<string, ReadonlySet<string>>): string[] {
  const reach = (start: string): Set<string> => {
    const seen = new Set<string>();
    const stack = [start];
    while (stack.length > 0) {
      for (const next of graph.get(stack.pop()!) ?? []) {
        if (!seen.has(next)) {
          seen.add(next);
          stack.push(next);
        }
      }
    }
    return seen;
  };
  const edges: string[] = [];
  for (const [from, targets] of graph) {
    for (const to of targets) if (reach(to).has(from)) edges.push(`${from} -> ${to}`);
  }
  return edges.sort();
}

describe('folder cycles', () => {
  it('finds exactly the edges on cycles, through chains and dynamic and type-only imports', () => {
    const files: Record<string, string> = {
      [join(SRC, 'a', 'x.ts')]: "import { b } from '../b/y';",
      [join(SRC, 'b', 'y.ts')]: "import type { C } from '../c/z';\nexport const b = 1;",
      [join(SRC, 'c', 'z.ts')]: "const a = () => import('../a/x');\nimport '../d/w';",
      [join(SRC, 'd', 'w.ts')]: "export { x } from './v';",
      [join(SRC, 'e', 'u.ts')]: "import { d } from '../d/w';",
    };
    const graph = folderGraph(Object.keys(files), (file) => files[file]!);
    expect(cycleEdges(graph)).toEqual(['a -> b', 'b -> c', 'c -> a']);
  });

  it('are none among the page’s folders', () => {
    expect(cycleEdges(folderGraph(sourceFiles(SRC), (file) => readFileSync(file, 'utf8')))).toEqual([]);
  });
});
