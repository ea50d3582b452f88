import { useCallback, useState } from 'preact/hooks';
import { failureText, invoke } from './invoke';
import { removeModel as withoutModel } from './model';
import type { ScanResult } from './types';

export function useScan() {
  const [result, setResult] = useState<ScanResult | null>(null);
  const [isScanning, setIsScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const scan = useCallback(async (includeLoose: boolean) => {
    setIsScanning(true);
    setError(null);
    try {
      setResult(await invoke<ScanResult>('scan_all', { includeLoose }));
    } catch (e) {
      setError(failureText(e));
    } finally {
      setIsScanning(false);
    }
  }, []);

  const removeModel = useCallback((id: string) => setResult((r) => withoutModel(r, id)), []);

  return { result, isScanning, error, scan, removeModel };
}
