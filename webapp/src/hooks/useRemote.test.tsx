import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useRemote } from './useRemote';

describe('useRemote', () => {
  afterEach(() => vi.useRealTimers());

  it('keeps the data on screen while refreshing and after a failed refresh', async () => {
    const answers: (() => Promise<number>)[] = [() => Promise.resolve(1), () => Promise.reject(new Error('down')), () => Promise.resolve(3)];
    const loader = vi.fn(() => answers.shift()!());
    const { result } = renderHook(() => useRemote(loader, []));
    await waitFor(() => expect(result.current.data).toBe(1));
    expect(result.current.loading).toBe(false);

    await act(() => result.current.reload());
    expect(result.current.data).toBe(1);
    expect((result.current.error as Error).message).toBe('down');
    expect(result.current.loading).toBe(false);

    await act(() => result.current.reload());
    expect(result.current.data).toBe(3);
    expect(result.current.error).toBeUndefined();
  });

  it('drops an answer to an older query when the query changed meanwhile', async () => {
    let release: (v: string) => void = () => undefined;
    const slow = new Promise<string>((r) => (release = r));
    const { result, rerender } = renderHook(({ q }) => useRemote(() => (q === 'a' ? slow : Promise.resolve('b')), [q]), { initialProps: { q: 'a' } });
    rerender({ q: 'b' });
    await waitFor(() => expect(result.current.data).toBe('b'));
    await act(async () => release('a'));
    expect(result.current.data).toBe('b');
  });

  it('polls while the page is visible, never overlapping, and pauses while hidden', async () => {
    vi.useFakeTimers();
    let visibility: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    let pending = 0;
    let maxPending = 0;
    const loader = vi.fn(async () => {
      pending++;
      maxPending = Math.max(maxPending, pending);
      await new Promise((r) => setTimeout(r, 2500));
      pending--;
      return 1;
    });
    renderHook(() => useRemote(loader, [], { interval: 1000 }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6000);
    });
    const calls = loader.mock.calls.length;
    expect(calls).toBeGreaterThanOrEqual(2);
    expect(maxPending).toBe(1);

    visibility = 'hidden';
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    const hiddenStart = loader.mock.calls.length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10000);
    });
    expect(loader.mock.calls.length).toBe(hiddenStart);
  });
});
