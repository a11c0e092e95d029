import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(() => cleanup());

// Rendering whole pages of the component library in jsdom is slow on a busy
// machine; waits are about behaviour, not speed.
configure({ asyncUtilTimeout: 15000 });

// The DOM stand-ins apply to tests that run in jsdom; logic tests run in plain Node.
if (typeof window !== 'undefined') installDomStandIns();

function installDomStandIns() {
  // jsdom lacks these; antd's responsive helpers and charts call them.
  if (!window.matchMedia) {
    window.matchMedia = (query: string) =>
      ({
        matches: false,
        media: query,
        onchange: null,
        addListener: () => undefined,
        removeListener: () => undefined,
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
        dispatchEvent: () => false,
      }) as MediaQueryList;
  }
  if (!('ResizeObserver' in window)) {
    (window as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  }

  // jsdom does not implement pseudo-element styles; antd asks for them to
  // measure scroll bars.
  const computedStyle = window.getComputedStyle.bind(window);
  window.getComputedStyle = (elt: Element, pseudoElt?: string | null) => computedStyle(elt, pseudoElt ? undefined : pseudoElt);
}
