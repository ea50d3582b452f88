import { useLayoutEffect, useState } from 'preact/hooks';
import { isNewerVersion, uiVersion } from './format';
import { invoke } from './invoke';
import type { UpdateInfo } from './types';

/** Asks once per run for the update document; keeps it only when it names a newer version. */
export function useUpdateCheck(): UpdateInfo | null {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  useLayoutEffect(() => {
    invoke<unknown>('check_update').then(
      (doc) => {
        if (announces(doc)) setUpdate(doc);
      },
      () => {},
    );
  }, []);
  return update;
}

export function announces(doc: unknown): doc is UpdateInfo {
  if (typeof doc !== 'object' || doc === null) return false;
  const version = (doc as { version?: unknown }).version;
  return typeof version === 'string' && isNewerVersion(version, uiVersion);
}
