import { useCallback, useEffect, useRef, useState } from 'react';
import { isAbort } from '../api/client';

export interface RemoteState<T> {
  data: T | undefined;
  error: unknown;
  // True only while nothing has been loaded yet: background refreshes keep
  // the previous data on screen, so tables never blank out or jump.
  loading: boolean;
  refreshing: boolean;
  reload: () => Promise<void>;
  setData: (update: T | ((previous: T | undefined) => T)) => void;
}

export interface RemoteOptions {
  // Refresh period in milliseconds while the page is visible; 0 for none.
  interval?: number;
  enabled?: boolean;
}

function pageVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

// Loads data and keeps it fresh while the browser tab is visible. A change
// of deps starts over (dropping answers to older requests); a refresh never
// overlaps the previous one.
export function useRemote<T>(
  loader: (signal: AbortSignal) => Promise<T>,
  deps: unknown[],
  { interval = 0, enabled = true }: RemoteOptions = {},
): RemoteState<T> {
  const [data, setDataState] = useState<T | undefined>(undefined);
  const [error, setError] = useState<unknown>(undefined);
  const [loading, setLoading] = useState<boolean>(enabled);
  const [refreshing, setRefreshing] = useState(false);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  const generation = useRef(0);
  const inFlight = useRef<AbortController | null>(null);
  const hasData = useRef(false);

  const run = useCallback(async (fresh: boolean) => {
    if (!fresh && inFlight.current) return;
    inFlight.current?.abort();
    const controller = new AbortController();
    inFlight.current = controller;
    const mine = generation.current;
    setRefreshing(true);
    try {
      const result = await loaderRef.current(controller.signal);
      if (mine !== generation.current || controller.signal.aborted) return;
      hasData.current = true;
      setDataState(result);
      setError(undefined);
    } catch (err) {
      if (isAbort(err) || mine !== generation.current) return;
      setError(err);
    } finally {
      if (inFlight.current === controller) {
        inFlight.current = null;
        setRefreshing(false);
        setLoading(false);
      }
    }
  }, []);

  useEffect(() => {
    if (!enabled) {
      setLoading(false);
      return undefined;
    }
    generation.current += 1;
    // A new query: show the loading state only when nothing is on screen yet.
    setLoading(!hasData.current);
    void run(true);
    let timer: ReturnType<typeof setInterval> | undefined;
    const onVisible = () => {
      if (pageVisible()) void run(false);
    };
    if (interval > 0) {
      timer = setInterval(() => {
        if (pageVisible()) void run(false);
      }, interval);
      document.addEventListener('visibilitychange', onVisible);
    }
    return () => {
      if (timer) clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
      inFlight.current?.abort();
      inFlight.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, interval, enabled, run]);

  const reload = useCallback(() => run(true), [run]);
  const setData = useCallback((update: T | ((previous: T | undefined) => T)) => {
    setDataState((previous) =>
      typeof update === 'function' ? (update as (p: T | undefined) => T)(previous) : update,
    );
  }, []);

  return { data, error, loading, refreshing, reload, setData };
}
