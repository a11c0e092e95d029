// Build-time plugins that shape the output tree the server embeds:
// an asset manifest naming every emitted file, and a licence notice for the
// third-party code inside the JavaScript bundle.
import fs from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

interface OutputItem {
  fileName: string;
  type: 'chunk' | 'asset';
  isEntry?: boolean;
  name?: string;
  facadeModuleId?: string | null;
  moduleIds?: string[];
}

// Builds the asset-manifest.json document from the emitted bundle: "files"
// maps a logical name to its public path, "entrypoints" lists what
// index.html loads first.
export function buildAssetManifest(items: OutputItem[], base = '/'): {
  files: Record<string, string>;
  entrypoints: string[];
} {
  const files: Record<string, string> = {};
  const entrypoints: string[] = [];
  const sorted = [...items].sort((a, b) => a.fileName.localeCompare(b.fileName));
  for (const item of sorted) {
    const publicPath = base + item.fileName;
    let key: string;
    if (item.type === 'chunk' && item.isEntry) {
      key = 'main.js';
      entrypoints.push(item.fileName);
    } else if (item.fileName.endsWith('.css') && item.fileName.startsWith('static/css/')) {
      key = 'main.css';
      entrypoints.unshift(item.fileName);
    } else {
      // Hashes are dropped from the key so that it stays stable across builds.
      key = item.fileName.replace(/\.[A-Za-z0-9_-]{8}(?=\.)/, '');
    }
    if (files[key] !== undefined) key = item.fileName;
    files[key] = publicPath;
  }
  if (files['index.html'] === undefined) files['index.html'] = base + 'index.html';
  return { files, entrypoints };
}

export function assetManifest(): Plugin {
  return {
    name: 'talvex-asset-manifest',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const items: OutputItem[] = Object.values(bundle).map((b) => ({
        fileName: b.fileName,
        type: b.type,
        isEntry: b.type === 'chunk' ? b.isEntry : false,
      }));
      const manifest = buildAssetManifest(items);
      this.emitFile({
        type: 'asset',
        fileName: 'asset-manifest.json',
        source: JSON.stringify(manifest, null, 2) + '\n',
      });
    },
  };
}

function packageRoot(moduleId: string): string | null {
  const marker = `${path.sep}node_modules${path.sep}`;
  const at = moduleId.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = moduleId.slice(at + marker.length).split(path.sep);
  const depth = rest[0]?.startsWith('@') ? 2 : 1;
  return moduleId.slice(0, at + marker.length) + rest.slice(0, depth).join(path.sep);
}

const LICENCE_FILES = ['LICENSE', 'LICENSE.md', 'LICENSE.txt', 'LICENCE', 'license', 'license.md', 'LICENSE-MIT'];

// Writes static/js/<entry>.LICENSE.txt listing every npm package whose code
// ended up in any chunk, with its licence text when the package ships one.
export function licenceNotice(): Plugin {
  return {
    name: 'talvex-licence-notice',
    apply: 'build',
    generateBundle(_options, bundle) {
      const roots = new Set<string>();
      let entry = 'static/js/main.js';
      for (const item of Object.values(bundle)) {
        if (item.type !== 'chunk') continue;
        if (item.isEntry) entry = item.fileName;
        for (const id of item.moduleIds) {
          const root = packageRoot(id.replace(/^\0/, '').split('?')[0]);
          if (root) roots.add(root);
        }
      }
      const sections: string[] = [];
      for (const root of [...roots].sort()) {
        let meta: { name?: string; version?: string; license?: string } = {};
        try {
          meta = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
        } catch {
          continue;
        }
        let text = '';
        for (const name of LICENCE_FILES) {
          const file = path.join(root, name);
          if (fs.existsSync(file)) {
            text = fs.readFileSync(file, 'utf8').trim();
            break;
          }
        }
        sections.push(
          `${meta.name ?? path.basename(root)} ${meta.version ?? ''} (${meta.license ?? 'see package'})` +
            (text ? `\n\n${text}` : ''),
        );
      }
      this.emitFile({
        type: 'asset',
        fileName: entry.replace(/\.js$/, '.js.LICENSE.txt'),
        source:
          'Third-party software bundled in the TALVEX Admin Panel\n' +
          '=======================================================\n\n' +
          sections.join('\n\n-------------------------------------------------------\n\n') +
          '\n',
      });
    },
  };
}
