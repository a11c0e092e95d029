// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildAssetManifest } from './plugins';

describe('asset manifest', () => {
  it('names the entry script and style sheet and keys the rest without hashes', () => {
    const m = buildAssetManifest([
      { fileName: 'static/js/main.AbCd1234.js', type: 'chunk', isEntry: true },
      { fileName: 'static/js/AgentsPage.Zz9_x-12.chunk.js', type: 'chunk' },
      { fileName: 'static/css/main.Qq11Ww22.css', type: 'asset' },
      { fileName: 'static/media/logo.Hh55Jj66.svg', type: 'asset' },
      { fileName: 'index.html', type: 'asset' },
    ]);
    expect(m.files['main.js']).toBe('/static/js/main.AbCd1234.js');
    expect(m.files['main.css']).toBe('/static/css/main.Qq11Ww22.css');
    expect(m.files['static/js/AgentsPage.chunk.js']).toBe('/static/js/AgentsPage.Zz9_x-12.chunk.js');
    expect(m.files['static/media/logo.svg']).toBe('/static/media/logo.Hh55Jj66.svg');
    expect(m.files['index.html']).toBe('/index.html');
    expect(m.entrypoints).toEqual(['static/css/main.Qq11Ww22.css', 'static/js/main.AbCd1234.js']);
  });

  it('keeps two files whose names differ only by hash apart', () => {
    const m = buildAssetManifest([
      { fileName: 'static/js/index.AAAAAAAA.chunk.js', type: 'chunk' },
      { fileName: 'static/js/index.BBBBBBBB.chunk.js', type: 'chunk' },
    ]);
    expect(Object.values(m.files)).toEqual(expect.arrayContaining(['/static/js/index.AAAAAAAA.chunk.js', '/static/js/index.BBBBBBBB.chunk.js']));
  });
});
