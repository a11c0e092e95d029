import { afterEach, describe, expect, it, vi } from 'vitest';
import { openRemoteViewer } from './AgentCommands';

describe('openRemoteViewer', () => {
  afterEach(() => vi.restoreAllMocks());

  function fakeWindow() {
    return { closed: false, opener: {} as unknown, location: { href: 'about:blank' }, close: vi.fn() };
  }

  it('opens the window first and then points it at the viewer on this origin', async () => {
    const w = fakeWindow();
    const open = vi.spyOn(window, 'open').mockReturnValue(w as unknown as Window);
    const result = await openRemoteViewer(async () => {
      expect(open).toHaveBeenCalledTimes(1);
      return '/remote/view.html?token=abc&password=p';
    });
    expect(w.location.href).toBe(`${window.location.origin}/remote/view.html?token=abc&password=p`);
    expect(w.opener).toBeNull();
    expect(result.opened).toBe(true);
  });

  it('closes the window again when the agent refuses', async () => {
    const w = fakeWindow();
    vi.spyOn(window, 'open').mockReturnValue(w as unknown as Window);
    await expect(openRemoteViewer(() => Promise.reject(new Error('Remote response: denied')))).rejects.toThrow('denied');
    expect(w.close).toHaveBeenCalled();
  });

  it('refuses an address that would leave this origin', async () => {
    const w = fakeWindow();
    vi.spyOn(window, 'open').mockReturnValue(w as unknown as Window);
    await expect(openRemoteViewer(async () => '//evil.example/x')).rejects.toThrow(/unexpected/);
    await expect(openRemoteViewer(async () => 'https://evil.example/x')).rejects.toThrow(/unexpected/);
    expect(w.location.href).toBe('about:blank');
  });

  it('reports a blocked pop-up so that the caller can offer a link', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    expect(await openRemoteViewer(async () => '/remote/view.html?token=t')).toEqual({ url: `${window.location.origin}/remote/view.html?token=t`, opened: false });
  });
});
