// The default theme with the few rules of our own in style.css.
import DefaultTheme from 'vitepress/theme';
import './style.css';

export default DefaultTheme;
