/** @type {import('tailwindcss').Config} */
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  // The dark appearance follows the class "dark" on the root element, set by the theme code.
  darkMode: 'class',
  theme: {
    extend: {
      // The page's own stack (index.css): Inter, then the colour emoji font for the marks.
      fontFamily: {
        sans: ["'Inter Variable'", 'Inter', "'Noto Color Emoji'", 'system-ui', 'sans-serif'],
      },
      colors: {
        primary: 'rgb(var(--vt-primary) / <alpha-value>)',
        'primary-hover': 'rgb(var(--vt-primary-hover) / <alpha-value>)',
        'on-primary': 'rgb(var(--vt-on-primary) / <alpha-value>)',
      },
      fontSize: {
        '2xs': ['11.5px', '16px'],
        xs: ['12.5px', '17px'],
        meta: ['12.5px', '17px'],
        item: ['13.75px', '19px'],
        sm: ['14.75px', '20px'],
        base: ['17px', '24px'],
        lg: ['19px', '26px'],
        '2xl': ['26px', '32px'],
      },
      borderRadius: {
        DEFAULT: '0.25rem',
        md: '0.5rem',
        lg: '0.5rem',
        xl: '0.75rem',
        full: '9999px',
      },
    },
  },
  plugins: [],
};
