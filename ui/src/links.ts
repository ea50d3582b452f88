import { invoke } from './invoke';

/** Hands https and mailto links to the backend, which opens them outside the window. */
export function externalLinkHandler(event: MouseEvent) {
  const start = event.target;
  if (!(start instanceof Element)) return;
  const link = start.closest('a[href]');
  if (!(link instanceof HTMLAnchorElement)) return;
  const url = link.href;
  if (!url.startsWith('https:') && !url.startsWith('mailto:')) return;
  event.preventDefault();
  invoke('open_external', { url }).catch(() => {});
}
