import { render } from 'preact';
import { StrictMode } from 'preact/compat';
import { MainView } from './components/MainView';
import { externalLinkHandler } from './links';
import './styles.css';

document.addEventListener('click', externalLinkHandler);
render(
  <StrictMode>
    <MainView />
  </StrictMode>,
  document.getElementById('root')!,
);
