/// <reference types="vitest" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { assetManifest, licenceNotice } from './build/plugins';

// The output tree is what the server embeds as resources/admin:
// index.html at the root, static/js, static/css (one style sheet) and
// static/media. The API server for `npm run dev` defaults to the
// non-root ports that run.sh configures.
const apiTarget = process.env.TALVEX_API ?? 'http://127.0.0.1:8011';

export default defineConfig({
  plugins: [react(), assetManifest(), licenceNotice()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'static',
    cssCodeSplit: false,
    sourcemap: false,
    chunkSizeWarningLimit: 1200,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'static/js/main.[hash].js',
        chunkFileNames: 'static/js/[name].[hash].chunk.js',
        assetFileNames: (info) => {
          const name = info.name ?? '';
          if (name.endsWith('.css')) return 'static/css/main.[hash][extname]';
          return 'static/media/[name].[hash][extname]';
        },
      },
    },
  },
  server: {
    proxy: {
      '/api': { target: apiTarget, changeOrigin: false },
      '/remote': { target: apiTarget, changeOrigin: false },
      '/socket': { target: apiTarget.replace(/^http/, 'ws'), ws: true },
    },
  },
  preview: {
    proxy: {
      '/api': { target: apiTarget, changeOrigin: false },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['src/test/setup.ts'],
    css: false,
    include: ['src/**/*.test.{ts,tsx}', 'build/**/*.test.ts'],
    testTimeout: 120000,
  },
});
